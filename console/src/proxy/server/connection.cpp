// A connection's session: reads each request (head time-out, body piece by
// piece, 100 Continue), applies the browser-facing refusals and the route
// table, answers /health and /status itself and hands model routes to the
// request stages; writes whole answers, and hands a stream's chunks to its
// ClientWriter (client_writer.h), which holds the stream back while the
// client is behind.
#include <sys/socket.h>
#include <sys/uio.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <span>
#include <vector>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/read.hpp>
#include <fmt/format.h>
#include <spdlog/spdlog.h>

#include "json/record.h"
#include "proxy/wire/error.h"
#include "proxy/server/handlers.h"
#include "proxy/wire/http_wire.h"
#include "proxy/server/listener.h"
#include "proxy/server/session.h"

namespace brindle::proxy::server {

using wire::BodyBudget;
using wire::busy_answer;
using wire::ClientGoneListener;
using wire::error_object_json;
using wire::extract_json_body;
using wire::from_browser;
using wire::head_text;
using wire::HeaderList;
using wire::HttpRequest;
using wire::HttpResponse;
using wire::iequals;
using wire::malformed_status;
using wire::malformed_text;
using wire::match_route;
using wire::refuse_foreign_request;
using wire::ResponseSink;
using wire::Route;
using wire::without_placeholder_key;
using wire::write_head;

Session::~Session() {
    if (room_ticket_) owner_->bodies->cancel(room_ticket_);
    owner_->session_ended(this, counted_);
}

void Session::close_if_resting() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (self->closed_ || !self->idle_ || !self->served_any_ || self->buffer_.size() != 0) return;
        beast::error_code ec;
        if (self->socket_.available(ec) != 0 || ec) return;
        self->close();
    });
}

void Session::close_if_heading() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        if (self->closed_ || !self->idle_ || self->served_any_) return;
        self->close();
    });
}

void Session::refuse_busy() {
    answered_ = true;
    auto text = std::make_shared<std::string>(busy_answer());
    asio::async_write(socket_, asio::buffer(*text),
                      [self = shared_from_this(), text](beast::error_code ec, std::size_t) {
                          if (ec) return self->close();
                          self->finish_close();
                      });
}

void Session::close_if_idle() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] {
        // A request still waiting for room for its body has nothing in progress either.
        if (self->idle_ || self->room_ticket_) self->close();
    });
}

void Session::send(HttpResponse r) {
    if (answered_) return;
    answered_ = true;
    stop_watching();
    // A body answered here (refused, or a route of our own) is let go with its share.
    request_.body = std::string();
    request_.body_hold.reset();
    bool keep = keep_alive_ && !owner_->is_stopping();
    // Head and body go out in one gathered write; the body is not copied behind the
    // head. Both are the session's until the write has ended: its handler holds the
    // session, and no other answer starts on the connection before then (answered_
    // stays set until the next request is read).
    answer_ = std::move(r);
    write_head(answer_head_, answer_.status, answer_.headers, keep, answer_.payload().size());
    write_answer(keep);
}

void Session::write_answer(bool keep) {
    const std::string& body = answer_.payload();
    // Most answers fit the socket's send room: they leave in one send from here, and only
    // what the socket does not take at once waits on the loop. The answer ends from the
    // loop either way, never inside this call, whose caller (an upstream's completion, a
    // request's stages) is still running: the connection's next request starts after it.
    std::array<iovec, 2> parts{iovec{answer_head_.data(), answer_head_.size()},
                               iovec{const_cast<char*>(body.data()), body.size()}};
    msghdr message{};
    message.msg_iov = parts.data();
    message.msg_iovlen = parts.size();
    const ssize_t sent = ::sendmsg(socket_.native_handle(), &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    const std::size_t total = answer_head_.size() + body.size();
    if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
        beast::error_code ec(errno, boost::system::system_category());
        return asio::post(socket_.get_executor(),
                          [self = shared_from_this(), ec, keep] { self->answer_written(ec, keep); });
    }
    const std::size_t done = sent < 0 ? 0 : static_cast<std::size_t>(sent);
    if (done == total)
        return asio::post(socket_.get_executor(),
                          [self = shared_from_this(), keep] { self->answer_written({}, keep); });
    // The rest goes out as the socket takes it.
    const std::size_t head_left = done < answer_head_.size() ? answer_head_.size() - done : 0;
    const std::size_t body_done = done - (answer_head_.size() - head_left);
    std::array<asio::const_buffer, 2> pieces{asio::buffer(answer_head_) + (answer_head_.size() - head_left),
                                             asio::buffer(body) + body_done};
    asio::async_write(socket_, pieces, [self = shared_from_this(), keep](beast::error_code ec, std::size_t) {
        self->answer_written(ec, keep);
    });
}

void Session::answer_written(beast::error_code ec, bool keep) {
    answer_ = HttpResponse();
    // The head's room serves the connection's next answer, unless this head was a large one.
    if (answer_head_.capacity() > kKeptHeadRoom) answer_head_ = std::string();
    if (ec || closed_) return close();
    if (!keep) return finish_close();
    read_next();
}

void Session::begin_stream(std::uint16_t status, HeaderList headers) {
    if (answered_) return;
    answered_ = true;
    streaming_ = true;
    writer_.queue(head_text(status, headers, keep_alive_, std::nullopt), nullptr, shared_from_this());
}

void Session::write(std::string piece, std::function<void(bool)> done) {
    if (!streaming_ || writer_.broken()) {
        if (done) done(false);
        return;
    }
    if (piece.empty()) {
        if (done) done(true);
        return;
    }
    // The chunk's framing goes beside the piece, which is not copied behind it.
    std::string frame = fmt::format("{:x}\r\n", piece.size());
    writer_.queue(std::move(frame), nullptr, std::move(piece), std::move(done), shared_from_this());
}

void Session::end_stream() {
    if (!streaming_ || ended_) return;
    ended_ = true;
    stop_watching();
    writer_.queue(
        "0\r\n\r\n",
        [self = shared_from_this()](bool ok) {
            if (!ok) return self->close();
            if (!self->keep_alive_ || self->owner_->is_stopping()) return self->finish_close();
            self->read_next();
        },
        shared_from_this());
}

void Session::abort_stream() {
    if (!streaming_ || ended_) return;
    ended_ = true;
    stop_watching();
    keep_alive_ = false;
    arm(owner_->limits.header_timeout); // a client that reads nothing more is not waited for
    writer_.queue(
        {}, [self = shared_from_this()](bool) { self->close(); }, shared_from_this());
}

void Session::force_close() {
    asio::post(socket_.get_executor(), [self = shared_from_this()] { self->close(); });
}

bool Session::hold(std::function<void()> resume) {
    return !closed_ && writer_.hold(std::move(resume));
}

bool Session::on_own_thread() {
    auto* ex = socket_.get_executor().target<asio::io_context::executor_type>();
    return ex && ex->running_in_this_thread();
}

void Session::on_time_limit() {
    if (room_ticket_ && owner_->bodies->cancel(std::exchange(room_ticket_, 0))) {
        // Waited as long as a body may take to arrive: the client hears why.
        disarm();
        return refuse(503, "the proxy holds as many request bodies as it can; try again shortly");
    }
    close();
}

void Session::read_next() {
    if (owner_->is_stopping()) return finish_close();
    idle_ = true;
    answered_ = streaming_ = ended_ = false;
    if (buffer_.capacity() < 16 * 1024) buffer_.reserve(16 * 1024); // whole request heads and small bodies per read
    parser_.reset();
    fields_arena_.release();
    parser_.emplace(std::piecewise_construct, std::make_tuple(),
                    std::make_tuple(std::pmr::polymorphic_allocator<char>(&fields_arena_)));
    parser_->header_limit(64 * 1024);
    parser_->body_limit(kRequestBodyLimit);
    // A new connection must send its first head in time; a kept-alive one may rest longer
    // (from the same moment its rest begins).
    if (served_any_) {
        const auto now = std::chrono::steady_clock::now();
        arm(now, owner_->limits.idle_timeout);
        owner_->rest(this, now);
    } else {
        arm(owner_->limits.header_timeout);
        owner_->start_heading(this);
    }
    read_head(false);
}

void Session::read_head(bool received) {
    // What the buffer holds already is parsed first (a pipelined request's head).
    beast::error_code ec;
    if (buffer_.size() != 0) {
        std::size_t used = parser_->put(buffer_.data(), ec);
        buffer_.consume(used);
        if (ec != http::error::need_more) {
            if (received) return on_header(ec);
            // Whole before any receive: answered from the loop, as after a receive.
            return asio::post(socket_.get_executor(), [self = shared_from_this(), ec] { self->on_header(ec); });
        }
    }
    const std::size_t room = beast::read_size(buffer_, 65536);
    if (room == 0) return on_header(http::error::buffer_overflow);
    socket_.async_read_some(buffer_.prepare(room), [self = shared_from_this()](beast::error_code rec, std::size_t n) {
        self->buffer_.commit(n);
        if (rec == asio::error::eof) {
            // The client closed: a head begun and cut short is malformed; none at all ends the connection.
            if (!self->parser_->got_some()) return self->on_header(http::error::end_of_stream);
            beast::error_code eof;
            self->parser_->put_eof(eof);
            return self->on_header(eof);
        }
        if (rec) return self->on_header(rec);
        self->read_head(true);
    });
}

void Session::on_header(beast::error_code ec) {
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
    // Written in place: the request's texts are short, and fit where they stand.
    const std::string_view method = head.method_string(), target = head.target();
    const auto q = target.find('?');
    request_.method.assign(method);
    request_.target.assign(target);
    request_.path.assign(target.substr(0, q));
    method_.assign(method);
    path_.assign(request_.path);
    if (q != std::string_view::npos) request_.query.assign(target.substr(q + 1));
    request_.headers.reserve(static_cast<std::size_t>(std::distance(head.begin(), head.end())));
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
    reserve_body();
}

void Session::reserve_body() {
    auto declared = parser_->content_length();
    chunked_body_ = parser_->chunked();
    // A chunked body takes its share a piece at a time as it comes (see read_body).
    std::size_t need = declared ? static_cast<std::size_t>(*declared) : 0;
    if (need == 0) return start_body();
    auto& budget = *owner_->bodies;
    if (auto hold = budget.try_reserve(need)) return room_given(std::move(hold));
    // Others hold the room: the body stays unread (the client's sends back up) until
    // theirs are done, for as long as a body may take to arrive.
    arm(owner_->limits.header_timeout);
    // The wait keeps the session: no read or write of it is pending meanwhile. A wait
    // that ends by the time limit is taken back from the budget (on_time_limit).
    room_ticket_ = budget.wait(need, [self = shared_from_this()](BodyBudget::HoldPtr hold) mutable {
        auto ex = self->executor();
        asio::post(ex,
                   [self = std::move(self), hold = std::move(hold)]() mutable { self->room_given(std::move(hold)); });
    });
}

void Session::room_given(BodyBudget::HoldPtr hold) {
    room_ticket_ = 0;
    if (closed_ || answered_) return;
    if (!hold) {
        disarm();
        return refuse(503, "the proxy holds as many request bodies as it can; try again shortly");
    }
    body_hold_ = std::move(hold);
    start_body();
}

void Session::start_body() {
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

void Session::read_body() {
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
    if (chunked_body_ && !grow_chunked_share()) {
        disarm();
        return refuse(503, "the proxy holds as many request bodies as it can; try again shortly");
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

bool Session::grow_chunked_share() {
    return owner_->bodies->hold_at_least(body_hold_, parser_->get().body().size(), std::size_t(1) << 20);
}

void Session::body_read() {
    request_.body_hold = std::move(body_hold_);
    request_.body = std::move(parser_->get().body());
    parser_.reset(); // the body lives on in the request only
    fields_arena_.release();
    if (buffer_.capacity() > 64 * 1024) buffer_ = beast::flat_buffer();
    try {
        dispatch();
    } catch (const std::exception& e) {
        spdlog::error("[Proxy] request {} {} failed internally: {}", method_, path_, e.what());
        fail_internally();
    }
}

void Session::refuse(std::uint16_t status, std::string_view message) {
    keep_alive_ = false;
    send(HttpResponse::json(status, error_object_json(message, "proxy_error")));
}

// What the client gets of a request the proxy itself failed (the failure is
// logged by the caller): a stream cut, or a 500 if nothing was answered yet.
void Session::fail_internally() {
    keep_alive_ = false;
    if (streaming_) return abort_stream();
    if (!answered_) return refuse(500, "internal proxy error");
}

void Session::finish_close() {
    if (closed_) return;
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    arm(std::chrono::seconds(1));
    drain(std::make_shared<std::array<char, 4096>>(), 0);
}

void Session::drain(std::shared_ptr<std::array<char, 4096>> scratch, std::size_t total) {
    if (closed_ || total > (1u << 20)) return close();
    socket_.async_read_some(asio::buffer(*scratch),
                            [self = shared_from_this(), scratch, total](beast::error_code ec, std::size_t n) {
                                if (ec) return self->close();
                                self->drain(scratch, total + n);
                            });
}

void Session::close() {
    if (closed_) return;
    closed_ = true;
    // A request still in progress ends with its connection.
    auto gone = std::exchange(on_gone_, {});
    stop_watching();
    if (room_ticket_) owner_->bodies->cancel(std::exchange(room_ticket_, 0));
    body_hold_.reset();
    owner_->stop_resting(this);
    deadline_.stop();
    beast::error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_both, ignored);
    socket_.close(ignored);
    writer_.release_hold();
    if (auto listener = gone.lock()) listener->client_left();
}

void Session::on_client_gone(std::weak_ptr<ClientGoneListener> listener) {
    if (!closed_) {
        on_gone_ = std::move(listener);
        return;
    }
    if (auto alive = listener.lock()) alive->client_left();
}

void Session::watch_client() {
    if (closed_) return;
    watch_.start(socket_, shared_from_this(), [this] {
        if (closed_) return;
        spdlog::debug("[Proxy] client left before its answer to {} {} was complete", method_, path_);
        close();
    });
}

void Session::stop_watching() {
    on_gone_.reset();
    watch_.stop();
}

// Every sink call is handed to the session's lane, so stages may answer from any thread; on
// the lane's own thread (the usual case) the call runs at once, without a trip through the
// executor. A call that is posted holds the session until it has run.
void Session::Sink::send(HttpResponse r) {
    if (session_.on_own_thread()) return session_.send(std::move(r));
    asio::dispatch(session_.executor(),
                   [s = session_.shared_from_this(), r = std::move(r)]() mutable { s->send(std::move(r)); });
}

void Session::Sink::begin_stream(std::uint16_t status, HeaderList headers) {
    if (session_.on_own_thread()) return session_.begin_stream(status, std::move(headers));
    asio::dispatch(session_.executor(), [s = session_.shared_from_this(), status, h = std::move(headers)]() mutable {
        s->begin_stream(status, std::move(h));
    });
}

void Session::Sink::write(std::string piece, std::function<void(bool)> done) {
    if (session_.on_own_thread()) return session_.write(std::move(piece), std::move(done));
    asio::dispatch(session_.executor(), [s = session_.shared_from_this(), p = std::move(piece),
                                         d = std::move(done)]() mutable { s->write(std::move(p), std::move(d)); });
}

void Session::Sink::end_stream() {
    if (session_.on_own_thread()) return session_.end_stream();
    asio::dispatch(session_.executor(), [s = session_.shared_from_this()] { s->end_stream(); });
}

void Session::Sink::abort_stream() {
    if (session_.on_own_thread()) return session_.abort_stream();
    asio::dispatch(session_.executor(), [s = session_.shared_from_this()] { s->abort_stream(); });
}

// Only asked on the connection's own lane (where its upstream transfers run).
bool Session::Sink::hold(std::function<void()> resume) {
    return session_.on_own_thread() && session_.hold(std::move(resume));
}

void Session::Sink::on_client_gone(std::weak_ptr<ClientGoneListener> listener) {
    if (session_.on_own_thread()) return session_.on_client_gone(std::move(listener));
    asio::dispatch(session_.executor(), [s = session_.shared_from_this(), l = std::move(listener)]() mutable {
        s->on_client_gone(std::move(l));
    });
}

void Session::dispatch() {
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
    if (auto read = extract_json_body(request_); !read) return send(std::move(read.error()));
    // The text stays beside the parsed value: an attempt shapes the value itself
    // (no copy), and a second attempt (failover, repair) parses the text again.
    // The sink is the session's own, and whoever holds it holds the session: the same
    // ownership a sink of the request's own that held the session had, without its
    // allocation. A request still holding it after the connection went on to its next
    // request reaches the same session as before, and the sink keeps nothing of its own.
    std::shared_ptr<ResponseSink> sink(shared_from_this(), &sink_);
    watch_client();
    handle_model_request(state, *match_.route, std::move(match_.captured), std::move(request_), std::move(sink));
}

} // namespace brindle::proxy::server
