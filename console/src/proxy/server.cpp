// The listener: accepts connections, reads requests with Beast's parser (body
// limit, Expect: 100-continue), applies the route table and the browser-facing
// refusals, and hands model routes to the request stages. Answers are written
// as raw HTTP/1.1 (Content-Length, or chunked for streams).
#include "proxy/server.h"

#include <spdlog/spdlog.h>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <condition_variable>
#include <deque>
#include <fmt/format.h>
#include <set>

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

ProxyServerState::ProxyServerState(ProxyConfig c, database::DatabasePtr d)
    : db(d), log_writer(std::make_shared<database::BatchWriter>(d)), status(managed_session_token_from_env()),
      router(d), config_(std::move(c)) {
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

// Shared bookkeeping of live connections, so that stop can close idle ones and
// wait for busy ones.
struct ProxyServer::Listener : std::enable_shared_from_this<ProxyServer::Listener> {
    class Session;

    Listener(EventLoop::Impl& l, std::shared_ptr<ProxyServerState> st, ListenIdentity id)
        : loop(l), acceptor(l.ioc), state(std::move(st)), identity(std::move(id)) {}

    void accept();
    void begin_stop();
    void session_ended(Session* s);
    void wait_drained();
    bool wait_drained_for(std::chrono::milliseconds limit);
    void close_all();

    EventLoop::Impl& loop;
    tcp::acceptor acceptor;
    std::shared_ptr<ProxyServerState> state;
    ListenIdentity identity;

    std::mutex mutex;
    std::condition_variable drained;
    bool stopping = false;
    bool accepting = false;
    std::set<Session*> sessions;
};

class ProxyServer::Listener::Session : public std::enable_shared_from_this<Session> {
public:
    Session(tcp::socket socket, std::shared_ptr<Listener> owner)
        : socket_(std::move(socket)), owner_(std::move(owner)) {}

    void start() { read_next(); }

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
        bool keep = keep_alive_ && !owner_stopping();
        auto text = std::make_shared<std::string>(head_text(r.status, r.headers, keep, r.body.size()));
        text->append(r.body);
        asio::async_write(socket_, asio::buffer(*text),
                          [self = shared_from_this(), text, keep](beast::error_code ec, std::size_t) {
                              if (ec || !keep) return self->close();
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
            if (!ok || !self->keep_alive_ || self->owner_stopping()) return self->close();
            self->read_next();
        });
    }

    void abort_stream() {
        if (!streaming_ || ended_) return;
        ended_ = true;
        keep_alive_ = false;
        // What is queued still goes out; then the connection closes without the last chunk.
        queue_write(std::string(), [self = shared_from_this()](bool) { self->close(); });
    }

    // Called by stop (any thread) once the grace period is over.
    void force_close() {
        asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
    }

    asio::any_io_executor executor() { return socket_.get_executor(); }

private:
    bool owner_stopping() {
        std::lock_guard lock(owner_->mutex);
        return owner_->stopping;
    }

    void queue_write(std::string bytes, std::function<void(bool)> done) {
        pending_.push_back({std::move(bytes), std::move(done)});
        if (!writing_) write_front();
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
                              if (ec) {
                                  self->broken_ = true;
                                  if (item.second) item.second(false);
                                  for (auto& rest : self->pending_)
                                      if (rest.second) rest.second(false);
                                  self->pending_.clear();
                                  self->writing_ = false;
                                  self->close();
                                  return;
                              }
                              if (item.second) item.second(true);
                              self->write_front();
                          });
    }

    void read_next() {
        {
            std::lock_guard lock(owner_->mutex);
            if (owner_->stopping) return close();
        }
        idle_ = true;
        answered_ = streaming_ = ended_ = false;
        if (buffer_.capacity() < 16 * 1024) buffer_.reserve(16 * 1024); // whole request heads and small bodies per read
        parser_.emplace();
        parser_->header_limit(64 * 1024);
        parser_->body_limit(kRequestBodyLimit);
        http::async_read_header(
            socket_, buffer_, *parser_,
            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec) {
        idle_ = false;
        if (ec == http::error::body_limit) return refuse(413, "request body too large");
        if (ec) return close();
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

    void read_body() {
        http::async_read(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
            if (ec == http::error::body_limit) return self->refuse(413, "request body too large");
            if (ec) return self->close();
            self->request_.body = std::move(self->parser_->get().body());
            self->dispatch();
        });
    }

    void refuse(std::uint16_t status, std::string_view message) {
        keep_alive_ = false;
        send(HttpResponse::json(status, error_object_json(message, "proxy_error")));
    }

    void dispatch();

    void close() {
        if (closed_) return;
        closed_ = true;
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
    }

public:
    ~Session() { owner_->session_ended(this); }

private:
    tcp::socket socket_;
    std::shared_ptr<Listener> owner_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    HttpRequest request_;
    RouteMatch match_;
    bool idle_ = false, keep_alive_ = true, answered_ = false, streaming_ = false, ended_ = false;
    bool writing_ = false, broken_ = false, closed_ = false;
    std::deque<std::pair<std::string, std::function<void(bool)>>> pending_;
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

private:
    std::shared_ptr<Session> session_;
};

} // namespace

void ProxyServer::Listener::Session::dispatch() {
    auto& state = owner_->state;
    switch (*match_.route) {
        case Route::Health: return send(HttpResponse::json(200, R"({"ok":true})"));
        case Route::Status: {
            ProxyStatus snap = state->status.snapshot();
            // The token identifies this run to its managing process; a web page never sees it.
            if (from_browser(request_)) snap.managed_session_token.reset();
            return send(HttpResponse::json(200, json::to_text(snap)));
        }
        default: break;
    }
    auto sink = std::make_shared<SessionSink>(shared_from_this());
    handle_model_request(state, *match_.route, match_.captured, std::move(request_), std::move(sink));
}

void ProxyServer::Listener::accept() {
    auto self = shared_from_this();
    // The connection lives on one lane from here on; its requests' transfers run there too.
    asio::io_context& lane = loop.lanes[loop.pick_lane()]->ioc;
    acceptor.async_accept(lane, [self](beast::error_code ec, tcp::socket socket) {
        if (ec) {
            std::lock_guard lock(self->mutex);
            self->accepting = false;
            self->drained.notify_all();
            return;
        }
        socket.set_option(tcp::no_delay(true), ec);
        std::shared_ptr<Session> session;
        {
            std::lock_guard lock(self->mutex);
            if (self->stopping) {
                self->accepting = false;
                self->drained.notify_all();
                return;
            }
            session = std::make_shared<Session>(std::move(socket), self);
            self->sessions.insert(session.get());
        }
        asio::post(session->executor(), [session] { session->start(); });
        self->accept();
    });
}

void ProxyServer::Listener::session_ended(Session* s) {
    std::lock_guard lock(mutex);
    sessions.erase(s);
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

ProxyServer::ProxyServer(ProxyConfig config, database::DatabasePtr db)
    : state_(std::make_shared<ProxyServerState>(std::move(config), std::move(db))) {}

ProxyServer::~ProxyServer() {
    (void)stop();
}

namespace {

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
        ProxyStatus st = state_->status.snapshot();
        return ProxyServerInfo{st.address, st.port, rfc3339_now()};
    }
    ProxyConfig cfg = state_->config();
    auto endpoint = parse_bind(cfg.listen_address, cfg.listen_port);
    if (!endpoint) return std::unexpected("invalid bind address: " + endpoint.error());

    auto loop = std::make_unique<EventLoop>(2);
    auto listener = std::make_shared<Listener>(loop->impl(), state_, ListenIdentity{cfg.listen_address, 0});
    beast::error_code ec;
    listener->acceptor.open(endpoint->protocol(), ec);
    if (!ec) listener->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) listener->acceptor.bind(*endpoint, ec);
    if (!ec) listener->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected("bind proxy listener failed: " + ec.message());
    auto local = listener->acceptor.local_endpoint(ec);
    if (ec) return std::unexpected("read proxy listener address failed: " + ec.message());
    std::uint16_t port = local.port();
    listener->identity.port = port;
    set_own_proxy_port(port);
    if (!is_loopback_address(cfg.listen_address))
        spdlog::warn("[Proxy] listening on {}:{} beyond loopback: other machines can use the keys of your providers",
                     cfg.listen_address, port);

    state_->loop = loop.get();
    state_->outbound = std::make_shared<OutboundClient>(*loop);
    state_->status.mark_started(cfg.listen_address, port);
    listener->accepting = true;
    listener->accept();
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
