#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <boost/beast/http/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/read_size.hpp>
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>
#include <vector>

#include "proxy/direct_client/direct_lane.h"

namespace brindle::proxy::direct_client::direct {

using wire::kConnectTimeout;
using wire::transfer_failure_text;
using wire::TransferEnd;
using wire::TransferFailure;
namespace {

// Whether any byte of `word` is zero.
constexpr std::uint64_t has_zero_byte(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u, kHighs = 0x8080808080808080u;
    return (word - kOnes) & ~word & kHighs;
}

// Whether any of the eight bytes of `word` is a CR, an LF or a NUL.
constexpr bool has_line_break(std::uint64_t word) {
    constexpr std::uint64_t kOnes = 0x0101010101010101u;
    return (has_zero_byte(word) | has_zero_byte(word ^ ('\r' * kOnes)) | has_zero_byte(word ^ ('\n' * kOnes))) != 0;
}

template <class Word>
Word load(const char* p) {
    Word w;
    std::memcpy(&w, p, sizeof w);
    return w;
}

// A header name or value that a request head can carry as it is: no CR, LF or
// NUL. Sixteen or eight bytes a step, the last step and a text of fewer bytes
// made of bytes of the text itself (some looked at twice): a request's headers
// are each looked at for every request.
inline bool plain_header_text(std::string_view s) {
    const char* p = s.data();
    const std::size_t n = s.size();
#if defined(__SSE2__)
    if (n >= 16) {
        // Sixteen bytes a step where the processor has SSE2, the last step ending at the end.
        const auto breaks = [](const char* at) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
            const __m128i found = _mm_or_si128(
                _mm_or_si128(_mm_cmpeq_epi8(v, _mm_setzero_si128()), _mm_cmpeq_epi8(v, _mm_set1_epi8('\r'))),
                _mm_cmpeq_epi8(v, _mm_set1_epi8('\n')));
            return _mm_movemask_epi8(found) != 0;
        };
        for (std::size_t i = 0; i + 16 < n; i += 16)
            if (breaks(p + i)) return false;
        return !breaks(p + n - 16);
    }
#endif
    std::uint64_t last = 0;
    if (n >= 8) {
        for (std::size_t i = 0; i + 8 < n; i += 8)
            if (has_line_break(load<std::uint64_t>(p + i))) return false;
        last = load<std::uint64_t>(p + n - 8);
    } else if (n >= 4) {
        last = load<std::uint32_t>(p) | std::uint64_t{load<std::uint32_t>(p + n - 4)} << 32;
    } else if (n > 0) {
        const auto byte = [p](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])}; };
        last = byte(0) * 0x0101010101010101u;
        last = (last & ~std::uint64_t{0xFFFF00}) | byte(n / 2) << 8 | byte(n - 1) << 16;
    } else {
        return true;
    }
    return !has_line_break(last);
}

} // namespace

Job::~Job() {
    if (callbacks_.abort) callbacks_.abort->unbind();
    lane_->forget(*this);
    lane_->unwatch_total(*this);
}

void Job::run() {
    const bool outer = std::exchange(starting_, true);
    begin();
    starting_ = outer;
}

void Job::begin() {
    // The abort reaches this job only while it holds the callbacks: it is unbound
    // before they go (finish, the hand-over to curl) or the job does (~Job).
    if (callbacks_.abort)
        callbacks_.abort->bind(
            [this] { fail(TransferFailure::Cancelled, transfer_failure_text(CURLE_ABORTED_BY_CALLBACK)); });
    if (done_) return;
    const auto now = Clock::now();
    if (request_->first_byte_timeout)
        arm_phase(now + *request_->first_byte_timeout, TransferFailure::FirstByteTimeout,
                  *request_->first_byte_timeout);
    arm_total(now);
    conn_ = lane_->take_idle(url_->origin);
    if (conn_) {
        connected_ = true;
        return exchange();
    }
    connect();
}

void Job::arm_total(Clock::time_point now) {
    if (!request_->total_timeout) return;
    total_due = now + *request_->total_timeout;
    if (lane_->watch_total(*this, *request_->total_timeout)) return;
    total_timer_.emplace(ioc_);
    total_timer_->expires_at(total_due);
    total_timer_->async_wait([self = shared_from_this()](error_code ec) {
        if (!ec) self->total_expired();
    });
}

void Job::total_expired() {
    if (done_) return;
    // Timed out before the connection stood: a connection failure, as curl has it.
    fail(connected_ ? TransferFailure::TotalTimeout : TransferFailure::Connect,
         transfer_failure_text(CURLE_OPERATION_TIMEDOUT));
}

void Job::arm_phase(Clock::time_point at, TransferFailure why, std::chrono::milliseconds budget) {
    if (!phase_timer_) phase_timer_.emplace(ioc_);
    phase_timer_->expires_at(at);
    phase_timer_->async_wait([self = shared_from_this(), why, budget](error_code ec) {
        if (ec || self->done_) return;
        if (why == TransferFailure::IdleTimeout) {
            // Silent for the whole budget only when nothing came since; a receiver
            // that is behind holds the upstream back, which is no silence of its own.
            auto now = Clock::now();
            if (self->held_) self->last_progress_ = now;
            if (now - self->last_progress_ < budget) return self->arm_phase(self->last_progress_ + budget, why, budget);
        }
        self->fail(why, transfer_failure_text(CURLE_ABORTED_BY_CALLBACK));
    });
}

void Job::arm_idle() {
    if (!request_->idle_timeout) {
        if (phase_timer_) phase_timer_->cancel();
        return;
    }
    last_progress_ = Clock::now();
    arm_phase(last_progress_ + *request_->idle_timeout, TransferFailure::IdleTimeout, *request_->idle_timeout);
}

void Job::connect() {
    ++attempt_;
    connected_ = false;
    conn_ = std::make_shared<Conn>(ioc_, url_->origin);
    connect_timer_.emplace(ioc_);
    connect_timer_->expires_after(kConnectTimeout);
    connect_timer_->async_wait([self = shared_from_this(), attempt = attempt_](error_code ec) {
        if (ec || self->done_ || attempt != self->attempt_ || self->connected_) return;
        self->fail(TransferFailure::Connect, transfer_failure_text(CURLE_OPERATION_TIMEDOUT));
    });
    error_code not_literal;
    auto address = asio::ip::make_address(url_->host, not_literal);
    if (!not_literal) return connect_to({tcp::endpoint(address, url_->port)}, 0);
    lane_->lookup_.resolve(
        url_->host, url_->port, [self = shared_from_this(), attempt = attempt_](std::vector<tcp::endpoint> endpoints) {
            if (self->done_ || attempt != self->attempt_) return;
            if (endpoints.empty())
                return self->fail(TransferFailure::Connect, transfer_failure_text(CURLE_COULDNT_RESOLVE_HOST));
            self->connect_to(std::move(endpoints), 0);
        });
}

// Each address in turn, as curl tries them.
void Job::connect_to(std::vector<tcp::endpoint> endpoints, std::size_t index) {
    if (index >= endpoints.size()) return fail(TransferFailure::Connect, transfer_failure_text(CURLE_COULDNT_CONNECT));
    conn_->close();
    const tcp::endpoint& ep = endpoints[index];
    int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return fail(TransferFailure::Connect, transfer_failure_text(CURLE_COULDNT_CONNECT));
    error_code assigned;
    conn_->sock.assign(ep.protocol(), fd, assigned);
    if (assigned) {
        ::close(fd);
        return fail(TransferFailure::Connect, transfer_failure_text(CURLE_COULDNT_CONNECT));
    }
    // Each wait on a connection holds it: a job that ends (a budget passed) lets go
    // of its connection while the wait is still to complete, and the wait's
    // completion still reads the connection's socket and buffers.
    conn_->sock.async_connect(ep, [self = shared_from_this(), conn = conn_, attempt = attempt_,
                                   endpoints = std::move(endpoints), index](error_code ec) mutable {
        if (self->done_ || attempt != self->attempt_) return;
        if (ec) return self->connect_to(std::move(endpoints), index + 1);
        self->connected(endpoints[index].protocol());
    });
}

void Job::connected(tcp protocol) {
    // The connect's wait left the socket registered for writability, and under edge
    // triggering every send's drained buffer would then wake the lane for nothing (once
    // a request). Registered again it is watched for reading alone, until a send that
    // must wait (a body larger than the socket's buffer) asks for writability itself.
    error_code again;
    int fd = conn_->sock.release(again);
    if (!again) conn_->sock.assign(protocol, fd, again);
    if (again) {
        if (fd >= 0 && !conn_->sock.is_open()) ::close(fd);
        return fail(TransferFailure::Connect, transfer_failure_text(CURLE_COULDNT_CONNECT));
    }
    int one = 1, idle = 60;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
    if (url_->tls) return handshake();
    connected_ = true;
    connect_timer_->cancel();
    exchange();
}

void Job::handshake() {
    conn_->tls = std::make_unique<ssl::stream<Socket&>>(conn_->sock, lane_->tls_context());
    SSL* ssl = conn_->tls->native_handle();
    error_code not_literal;
    (void)asio::ip::make_address(url_->host, not_literal);
    const bool literal = !not_literal;
    // Certificates and host names are verified, as curl does.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (literal) {
        X509_VERIFY_PARAM_set1_ip_asc(param, url_->host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, url_->host.c_str());
        SSL_set1_host(ssl, url_->host.c_str());
    }
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    static const unsigned char kAlpn[] = "\x08http/1.1";
    SSL_set_alpn_protos(ssl, kAlpn, sizeof kAlpn - 1);
    if (SSL_SESSION* s = lane_->sessions_->find(url_->origin)) {
        SSL_set_session(ssl, s);
        SSL_SESSION_free(s);
    }
    conn_->tls->async_handshake(
        ssl::stream_base::client, [self = shared_from_this(), conn = conn_, attempt = attempt_](error_code ec) {
            if (self->done_ || attempt != self->attempt_) return;
            if (ec) {
                long verified = SSL_get_verify_result(self->conn_->tls->native_handle());
                // An upstream that speaks no HTTP/1.1 (an HTTP/2-only server refuses the
                // offer) is left to curl, which asks for HTTP/2.
                if (ERR_GET_REASON(ec.value()) == SSL_R_TLSV1_ALERT_NO_APPLICATION_PROTOCOL &&
                    ec.category() == asio::error::get_ssl_category()) {
                    self->done_ = true;
                    if (self->phase_timer_) self->phase_timer_->cancel();
                    if (self->total_timer_) self->total_timer_->cancel();
                    self->lane_->unwatch_total(*self);
                    self->connect_timer_->cancel();
                    self->conn_->close();
                    self->lane_->forget(*self);
                    if (self->callbacks_.abort) self->callbacks_.abort->unbind();
                    return self->lane_->fallback_(self->url_->origin, std::move(self->request_),
                                                  std::move(self->callbacks_));
                }
                return self->fail(TransferFailure::Other,
                                  transfer_failure_text(verified != X509_V_OK ? CURLE_PEER_FAILED_VERIFICATION
                                                                              : CURLE_SSL_CONNECT_ERROR));
            }
            self->connected_ = true;
            self->connect_timer_->cancel();
            self->exchange();
        });
}

namespace {

// Whether a request header goes upstream as it is (the client sets the length and
// the framing itself, and a text with a line break cannot stand in a head).
bool sent_as_it_is(std::string_view k, std::string_view v) {
    using namespace std::string_view_literals;
    return !k.empty() && plain_header_text(k) && plain_header_text(v) && !iequal(k, "content-length"sv) &&
           !iequal(k, "transfer-encoding"sv) && !iequal(k, "expect"sv);
}

// Writes `text` at `out` and returns where it ends.
char* put(char* out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// The same for a text of a size known here, copied without a call.
template <std::size_t N>
char* put(char* out, const char (&text)[N]) {
    std::memcpy(out, text, N - 1);
    return out + N - 1;
}

} // namespace

// The head is measured first, the headers that go noted on the way, then written
// in one go into a text of its size.
void Job::build_head() {
    using namespace std::string_view_literals;
    const std::string& body = request_->payload();
    const std::string& m = request_->method;
    const auto& headers = request_->headers;
    // Which headers go, for the first 64 (a head of more decides again for the rest).
    constexpr std::size_t kNoted = 64;
    std::uint64_t going = 0;
    std::size_t size = m.size() + 1 + url_->target.size() + " HTTP/1.1\r\n"sv.size();
    bool host = false, accept = false, encoding = false;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        const auto& [k, v] = headers[i];
        if (!sent_as_it_is(k, v)) continue;
        if (i < kNoted) going |= std::uint64_t{1} << i;
        host = host || iequal(k, "host"sv);
        accept = accept || iequal(k, "accept"sv);
        encoding = encoding || iequal(k, "accept-encoding"sv);
        size += k.size() + 2 + v.size() + 2;
    }
    static constexpr char kAccept[] = "Accept: */*\r\n";
    static constexpr char kEncoding[] = "Accept-Encoding: gzip, deflate, br\r\n";
    if (!host) size += "Host: \r\n"sv.size() + url_->host_header.size();
    if (!accept) size += sizeof kAccept - 1;
    if (!encoding) size += sizeof kEncoding - 1;
    char length[24];
    std::size_t length_size = 0;
    if (!body.empty() || m == "POST" || m == "PUT" || m == "PATCH") {
        length_size = static_cast<std::size_t>(std::to_chars(length, length + sizeof length, body.size()).ptr - length);
        size += "Content-Length: \r\n"sv.size() + length_size;
    }
    size += 2;
    const bool joined = body_joined();
    if (joined) size += body.size();
    conn_->out.resize_and_overwrite(size, [&](char* out, std::size_t) {
        out = put(out, m);
        *out++ = ' ';
        out = put(out, url_->target);
        out = put(out, " HTTP/1.1\r\n");
        for (std::size_t i = 0; i < headers.size(); ++i) {
            const auto& [k, v] = headers[i];
            if (i < kNoted ? (going >> i & 1) == 0 : !sent_as_it_is(k, v)) continue;
            out = put(out, k);
            out = put(out, ": ");
            out = put(out, v);
            out = put(out, "\r\n");
        }
        if (!host) {
            out = put(out, "Host: ");
            out = put(out, url_->host_header);
            out = put(out, "\r\n");
        }
        if (!accept) out = put(out, kAccept);
        if (!encoding) out = put(out, kEncoding);
        if (length_size != 0) {
            out = put(out, "Content-Length: ");
            out = put(out, std::string_view(length, length_size));
            out = put(out, "\r\n");
        }
        out = put(out, "\r\n");
        if (joined) put(out, body);
        return size;
    });
}

// The request goes out while the answer is read: an upstream may answer (and
// close) before it has taken the whole body.
void Job::exchange() {
    ++attempt_;
    written_ = false;
    new_parser();
    build_head();
    send(0);
    read();
}

// The request from its byte `sent` on, as async_write sends it (a send at a
// time until all went or one failed), with a handler of the job's own.
void Job::send(std::size_t sent) {
    const std::string& head = conn_->out;
    const std::string& body = request_->payload();
    const std::size_t total = head.size() + (body_joined() ? 0 : body.size());
    std::array<asio::const_buffer, 2> out{
        asio::buffer(head) + sent,
        body_joined() ? asio::const_buffer() : asio::buffer(body) + (sent > head.size() ? sent - head.size() : 0)};
    conn_->with_stream([&](auto& stream) {
        stream.async_write_some(out, [self = shared_from_this(), conn = conn_, attempt = attempt_, sent,
                                      total](error_code ec, std::size_t n) {
            if (self->done_ || attempt != self->attempt_) return;
            if (!ec) {
                if (sent + n < total) return self->send(sent + n);
                self->written_ = true;
                return;
            }
            // Nothing came back yet: a pooled connection the upstream had closed is
            // replaced once; otherwise the send failed.
            if (self->head_delivered_ || self->parser_->got_some()) return;
            if (self->stale_failure()) return self->retry_fresh();
            self->fail(TransferFailure::Other, transfer_failure_text(CURLE_SEND_ERROR));
        });
    });
}

void Job::new_parser() {
    parser_.emplace();
    // The head is parsed alone. After it a whole answer is parsed as far as it
    // came in one go (see deliver_head); a stream's events are handed on as each arrives.
    answer_head_.start(*parser_);
    if (request_->method == "HEAD") parser_->skip(true);
}

void Job::retry_fresh() {
    retried_ = true;
    conn_->close();
    conn_.reset();
    connect();
}

// Beast's async_read_some over the answer, with a handler of the job's own: what
// the buffer holds is parsed first, the socket is read while the parser needs
// more, and an end of stream after some of the answer is the parser's end of
// it. A read the buffer alone completes (the body that came with the head) is
// handed on at once, but only one such in a turn of the lane: the next goes
// through the lane's queue, so that an answer of many small pieces already read
// is handed on a piece a turn, not in calls nested ever deeper.
void Job::read() {
    parser_->get().body().room(chunk_.data(), chunk_.size());
    reading_ = true;
    taken_ = 0;
    if (conn_->buf.size() != 0) {
        error_code ec;
        if (parse_buffered(ec)) {
            if (!from_buffer_) {
                // `this` lives on: the handler this runs under holds the job.
                from_buffer_ = true;
                on_read(attempt_, ec, taken_);
                from_buffer_ = false;
                return;
            }
            asio::post(ioc_, [self = shared_from_this(), conn = conn_, attempt = attempt_, ec] {
                self->on_read(attempt, ec, self->taken_);
            });
            return;
        }
    }
    receive();
}

bool Job::parse_buffered(error_code& ec) {
    const std::size_t used = parser_->put(conn_->buf.data(), ec);
    taken_ += used;
    conn_->buf.consume(used);
    return ec != http::error::need_more;
}

void Job::receive() {
    const std::size_t size = boost::beast::read_size(conn_->buf, kReadAtMost);
    if (size == 0) {
        return asio::post(ioc_, [self = shared_from_this(), conn = conn_, attempt = attempt_] {
            self->on_read(attempt, http::error::buffer_overflow, self->taken_);
        });
    }
    // A piece left in the buffer goes to its room first: the buffer may move its bytes.
    parser_->get().body().settle();
    const auto room = conn_->buf.prepare(size);
    conn_->with_stream([&](auto& stream) {
        stream.async_read_some(room, [self = shared_from_this(), conn = conn_, attempt = attempt_](
                                         error_code ec, std::size_t n) { self->received(attempt, ec, n); });
    });
}

void Job::received(std::uint64_t attempt, error_code ec, std::size_t n) {
    if (done_ || attempt != attempt_) return;
    conn_->buf.commit(n);
    if (ec == asio::error::eof) {
        if (parser_->got_some()) {
            // What came so far may be a whole answer (one the upstream ends by closing).
            ec = {};
            parser_->put_eof(ec);
            return on_read(attempt, ec, taken_);
        }
        return on_read(attempt, http::error::end_of_stream, taken_);
    }
    if (ec || parse_buffered(ec)) return on_read(attempt, ec, taken_);
    receive();
}

void Job::on_read(std::uint64_t attempt, error_code ec, std::size_t taken) {
    if (done_ || attempt != attempt_) return;
    reading_ = false;
    if (ec == http::error::need_buffer) ec = {};
    if (!head_delivered_ && !answer_head_.take(taken)) ec = http::error::header_limit;
    if (ec) {
        if (stale_failure()) return retry_fresh();
        if (!head_delivered_) {
            bool nothing =
                !parser_->got_some() && (ec == http::error::end_of_stream || ec == asio::error::eof ||
                                         ec == asio::error::connection_reset || ec == ssl::error::stream_truncated);
            bool transport = ec.category() != http::make_error_code(http::error::end_of_stream).category();
            return fail(TransferFailure::Other, transfer_failure_text(nothing     ? CURLE_GOT_NOTHING
                                                                      : transport ? CURLE_RECV_ERROR
                                                                                  : CURLE_WEIRD_SERVER_REPLY));
        }
        return fail(TransferFailure::Other,
                    transfer_failure_text(ec == http::error::partial_message ? CURLE_PARTIAL_FILE : CURLE_RECV_ERROR));
    }
    if (!head_delivered_) {
        if (!parser_->is_header_done()) return read();
        if (parser_->get().result_int() < 200) {
            // An interim answer (100 Continue and the like): the real one follows.
            new_parser();
            return read();
        }
        deliver_head();
        if (done_) return;
    }
    note_progress();
    const auto& body = parser_->get().body();
    pending_ = body.in_place ? std::string_view(body.in_place, body.in_place_size)
                             : std::string_view(chunk_.data(), chunk_.size() - body.size);
    pump();
}

void Job::deliver_head() {
    head_delivered_ = true;
    auto& msg = parser_->get();
    // The head is whole now and the parser has read nothing past it (see
    // new_parser): a trailer's fields can never pass for the head's.
    parser_->eager(!request_->stream_expected);
    // The first-byte budget lasts until the body's first piece, not the head
    // alone: an upstream that answers at once and then stays silent is no
    // idle stream but one that never began.
    awaiting_first_piece_ = request_->first_byte_timeout.has_value();
    if (awaiting_first_piece_)
        arm_phase(Clock::now() + *request_->first_byte_timeout, TransferFailure::FirstByteTimeout,
                  *request_->first_byte_timeout);
    else arm_idle();
    if (callbacks_.on_head)
        callbacks_.on_head(static_cast<std::uint16_t>(msg.result_int()), std::move(parser_->fields()));
}

// Hands on what was read as it came (the relay decodes it); stops while the
// receiver is behind, else reads on.
void Job::pump() {
    pumping_ = true;
    while (!done_) {
        std::string_view piece = pending_;
        pending_ = {};
        if (piece.empty()) break;
        if (awaiting_first_piece_) {
            awaiting_first_piece_ = false;
            arm_idle();
        }
        received_ += piece.size();
        if (received_ > request_->max_decoded_body) {
            pumping_ = false;
            return fail(TransferFailure::TooLarge, transfer_failure_text(CURLE_WRITE_ERROR));
        }
        if (callbacks_.on_data && !callbacks_.on_data(piece)) {
            pumping_ = false;
            return fail(TransferFailure::Cancelled, transfer_failure_text(CURLE_WRITE_ERROR));
        }
        if (done_ || !callbacks_.hold) continue;
        held_ = true;
        bool paused = callbacks_.hold([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->resume();
        });
        if (!paused) held_ = false;
        if (held_) {
            pumping_ = false;
            return;
        }
    }
    pumping_ = false;
    if (done_) return;
    if (parser_->is_done()) return complete();
    read();
}

void Job::resume() {
    if (!held_ || done_) return;
    held_ = false;
    note_progress();
    if (!pumping_) pump();
}

void Job::complete() {
    if (url_->tls && !conn_->session_saved) {
        conn_->session_saved = true;
        SSL_SESSION* s = SSL_get1_session(conn_->tls->native_handle());
        if (s && SSL_SESSION_is_resumable(s)) lane_->sessions_->keep(url_->origin, s);
        else if (s) SSL_SESSION_free(s);
    }
    bool reusable = parser_->keep_alive() && written_ && conn_->buf.size() == 0;
    conn_->used = true;
    // Swapped, not assigned: an empty string assigned keeps the old buffer.
    if (conn_->out.capacity() > kKeptRequestText) std::string().swap(conn_->out);
    if (reusable) lane_->rest(std::move(conn_));
    finish(TransferFailure::None, "");
}

void Job::finish(TransferFailure why, std::string message) {
    if (done_) return;
    done_ = true;
    if (phase_timer_) phase_timer_->cancel();
    if (total_timer_) total_timer_->cancel();
    lane_->unwatch_total(*this);
    if (connect_timer_) connect_timer_->cancel();
    if (conn_) {
        conn_->close();
        conn_.reset();
    }
    lane_->forget(*this);
    if (callbacks_.abort) callbacks_.abort->unbind();
    auto done = std::move(callbacks_.on_done);
    callbacks_ = {};
    if (!done) return;
    if (starting_) return end_later(ioc_, std::move(done), TransferEnd{why, std::move(message)});
    done(TransferEnd{why, std::move(message)});
}

} // namespace brindle::proxy::direct_client::direct
