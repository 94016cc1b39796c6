// A connection's session: reads each request (head time-out, body piece by
// piece, 100 Continue), applies the browser-facing refusals and the route
// table, answers /health and /status itself and hands model routes to the
// request stages; writes whole and chunked answers with back-pressure.
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "json/record.h"
#include "proxy/error.h"
#include "proxy/handlers.h"
#include "proxy/http_wire.h"
#include "proxy/listener.h"

namespace brindle::proxy {

void ProxyServer::Listener::Session::close_if_resting() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (self->closed_ || !self->idle_ || !self->served_any_ || self->buffer_.size() != 0) return;
        beast::error_code ec;
        if (self->socket_.available(ec) != 0 || ec) return;
        self->close();
    });
}

void ProxyServer::Listener::Session::refuse_busy() {
    answered_ = true;
    auto text = std::make_shared<std::string>(busy_answer());
    asio::async_write(socket_, asio::buffer(*text),
                      [self = shared_from_this(), text](beast::error_code ec, std::size_t) {
                          if (ec) return self->close();
                          self->finish_close();
                      });
}

void ProxyServer::Listener::Session::close_if_idle() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (self->idle_) self->close();
    });
}

void ProxyServer::Listener::Session::send(HttpResponse r) {
    if (answered_) return;
    answered_ = true;
    bool keep = keep_alive_ && !owner_->is_stopping();
    // Head and body go out in one gathered write; the body is not copied behind the head.
    struct Answer {
        std::string head, body;
    };
    auto text =
        std::make_shared<Answer>(Answer{head_text(r.status, r.headers, keep, r.body.size()), std::move(r.body)});
    std::array<asio::const_buffer, 2> pieces{asio::buffer(text->head), asio::buffer(text->body)};
    asio::async_write(socket_, pieces, [self = shared_from_this(), text, keep](beast::error_code ec, std::size_t) {
        if (ec) return self->close();
        if (!keep) return self->finish_close();
        self->read_next();
    });
}

void ProxyServer::Listener::Session::begin_stream(std::uint16_t status, HeaderList headers) {
    if (answered_) return;
    answered_ = true;
    streaming_ = true;
    queue_write(head_text(status, headers, keep_alive_, std::nullopt), nullptr);
}

void ProxyServer::Listener::Session::write(std::string piece, std::function<void(bool)> done) {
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

void ProxyServer::Listener::Session::end_stream() {
    if (!streaming_ || ended_) return;
    ended_ = true;
    queue_write("0\r\n\r\n", [self = shared_from_this()](bool ok) {
        if (!ok) return self->close();
        if (!self->keep_alive_ || self->owner_->is_stopping()) return self->finish_close();
        self->read_next();
    });
}

void ProxyServer::Listener::Session::abort_stream() {
    if (!streaming_ || ended_) return;
    ended_ = true;
    keep_alive_ = false;
    arm(owner_->limits.header_timeout); // a client that reads nothing more is not waited for
    queue_write({}, [self = shared_from_this()](bool) { self->close(); });
}

void ProxyServer::Listener::Session::force_close() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
}

bool ProxyServer::Listener::Session::hold(std::function<void()> resume) {
    if (backlog_ < kClientBacklogLimit || broken_ || closed_) return false;
    on_drained_ = std::move(resume);
    return true;
}

bool ProxyServer::Listener::Session::on_own_thread() {
    auto* ex = socket_.get_executor().target<asio::io_context::executor_type>();
    return ex && ex->running_in_this_thread();
}

void ProxyServer::Listener::Session::queue_write(std::string bytes, std::function<void(bool)> done) {
    backlog_ += bytes.size();
    pending_.push_back({std::move(bytes), std::move(done)});
    if (!writing_) write_front();
}

void ProxyServer::Listener::Session::release_hold() {
    if (!on_drained_) return;
    asio::post(socket_.get_executor(), std::exchange(on_drained_, nullptr));
}

void ProxyServer::Listener::Session::write_front() {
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

// The limit is a time noted on the session; the timer is only moved when the limit
// comes earlier than it is set for. A later limit (the next request's, after each
// answer) leaves it alone: when it fires early it sets itself again for what is noted
// then. A kept-alive connection's requests thus cost no timer system call each.
void ProxyServer::Listener::Session::arm(std::chrono::milliseconds after) {
    due_ = asio::steady_timer::clock_type::now() + after;
    if (!timer_waiting_ || timer_at_ > due_) wait_until_due();
}

void ProxyServer::Listener::Session::disarm() {
    due_ = asio::steady_timer::time_point::max();
}

void ProxyServer::Listener::Session::wait_until_due() {
    std::uint64_t generation = ++deadline_generation_;
    timer_waiting_ = true;
    timer_at_ = due_;
    deadline_.expires_at(due_);
    deadline_.async_wait([weak = weak_from_this(), generation](beast::error_code ec) {
        auto self = weak.lock();
        if (!self || self->deadline_generation_ != generation) return;
        self->timer_waiting_ = false;
        if (ec || self->closed_ || self->due_ == asio::steady_timer::time_point::max()) return;
        if (asio::steady_timer::clock_type::now() >= self->due_) return self->close();
        self->wait_until_due();
    });
}

void ProxyServer::Listener::Session::read_next() {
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
    http::async_read_header(socket_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, std::size_t) { self->on_header(ec); });
}

void ProxyServer::Listener::Session::on_header(beast::error_code ec) {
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

void ProxyServer::Listener::Session::read_body() {
    // What came in with the head is parsed at once: a small request is read whole by
    // its first receive, and needs no further read or trip through the loop.
    while (!parser_->is_done() && buffer_.size() != 0) {
        beast::error_code ec;
        std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec == http::error::need_more) break;
        if (ec) {
            if (auto status = malformed_status(ec)) return refuse(*status, malformed_text(*status));
            return close();
        }
        if (used == 0) break;
    }
    if (parser_->is_done()) return body_read();
    arm(owner_->limits.header_timeout);
    http::async_read_some(socket_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->disarm();
        if (ec) {
            if (auto status = malformed_status(ec)) return self->refuse(*status, malformed_text(*status));
            return self->close();
        }
        self->read_body();
    });
}

void ProxyServer::Listener::Session::body_read() {
    request_.body = std::move(parser_->get().body());
    parser_.reset(); // the body lives on in the request only
    if (buffer_.capacity() > 64 * 1024) buffer_ = beast::flat_buffer();
    try {
        dispatch();
    } catch (const std::exception& e) {
        fail_internally(e.what());
    }
}

void ProxyServer::Listener::Session::refuse(std::uint16_t status, std::string_view message) {
    keep_alive_ = false;
    send(HttpResponse::json(status, error_object_json(message, "proxy_error")));
}

void ProxyServer::Listener::Session::fail_internally(std::string_view what) {
    spdlog::error("[Proxy] request {} {} failed internally: {}", request_.method, request_.path, what);
    keep_alive_ = false;
    if (streaming_) return abort_stream();
    if (!answered_) return refuse(500, "internal proxy error");
}

void ProxyServer::Listener::Session::finish_close() {
    if (closed_) return;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    arm(std::chrono::seconds(1));
    drain(std::make_shared<std::array<char, 4096>>(), 0);
}

void ProxyServer::Listener::Session::drain(std::shared_ptr<std::array<char, 4096>> scratch, std::size_t total) {
    if (closed_ || total > (1u << 20)) return close();
    socket_.async_read_some(asio::buffer(*scratch),
                            [self = shared_from_this(), scratch, total](beast::error_code ec, std::size_t n) {
                                if (ec) return self->close();
                                self->drain(scratch, total + n);
                            });
}

void ProxyServer::Listener::Session::close() {
    if (closed_) return;
    closed_ = true;
    owner_->stop_resting(this);
    disarm();
    ++deadline_generation_;
    deadline_.cancel();
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    release_hold();
}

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
    // The text stays beside the parsed value: an attempt shapes the value itself
    // (no copy), and a second attempt (failover, repair) parses the text again.
    auto sink = std::make_shared<SessionSink>(shared_from_this());
    handle_model_request(state, *match_.route, match_.captured, std::move(request_), std::move(sink));
}

} // namespace brindle::proxy
