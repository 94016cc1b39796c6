#include "proxy/direct_client.h"

#include <brotli/decode.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <algorithm>
#include <array>
#include <charconv>
#include <unordered_map>
#include <vector>

namespace brindle::proxy {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;

IdleBudget::IdleBudget(std::size_t limit) : per_host(static_cast<int>(std::clamp<std::size_t>(limit, 1, 1 << 20))) {}

bool IdleBudget::take(const std::string& origin) {
    std::lock_guard lock(mutex);
    int& n = idle[origin];
    if (n >= per_host) return false;
    ++n;
    return true;
}

void IdleBudget::give_back(const std::string& origin) {
    std::lock_guard lock(mutex);
    auto it = idle.find(origin);
    if (it != idle.end() && --it->second <= 0) idle.erase(it);
}

namespace {

constexpr auto iequal = [](std::string_view a, std::string_view b) { return iequals(a, b); };

// A header name or value that a request head can carry as it is.
bool plain_header_text(std::string_view s) {
    return std::none_of(s.begin(), s.end(), [](char c) { return c == '\r' || c == '\n' || c == '\0'; });
}

// The texts curl gives for the same failures, so that both clients report alike.
std::string curl_text(CURLcode code) {
    return curl_easy_strerror(code);
}

// Body bytes handed on at a time (and decoded at most while the receiver is behind).
constexpr std::size_t kPiece = 16384;
constexpr std::uint32_t kHeadLimit = 256 * 1024;
// A request body up to this size goes out in the head's buffer (one TLS record, one send).
constexpr std::size_t kJoinedBody = 64 * 1024;

// gzip, deflate or brotli, decoded piece by piece into a caller's buffer.
class Decoder {
public:
    enum class Kind { Identity, Zlib, Brotli };
    static Kind kind_of(std::string_view encoding) {
        while (!encoding.empty() && encoding.back() == ' ') encoding.remove_suffix(1);
        while (!encoding.empty() && encoding.front() == ' ') encoding.remove_prefix(1);
        if (iequal(encoding, "gzip") || iequal(encoding, "x-gzip") || iequal(encoding, "deflate")) return Kind::Zlib;
        if (iequal(encoding, "br")) return Kind::Brotli;
        return Kind::Identity; // none, identity, or one we never asked for: passed on as it came
    }
    Decoder() = default;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;
    ~Decoder() { reset(); }

    void begin(Kind k, bool deflate) {
        reset();
        kind_ = k;
        raw_fallback_ = deflate;
        if (k == Kind::Zlib) {
            zs_ = std::make_unique<z_stream>();
            if (inflateInit2(zs_.get(), 15 + 32) != Z_OK) zs_.reset();
        } else if (k == Kind::Brotli) {
            br_ = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
        }
    }
    bool identity() const { return kind_ == Kind::Identity; }

    // Decodes from `in` (advanced past what was used) into `out`; false on a broken encoding.
    bool step(std::string_view& in, char* out, std::size_t cap, std::size_t& produced) {
        produced = 0;
        if (finished_) {
            in = {};
            return true;
        }
        if (kind_ == Kind::Zlib) {
            if (!zs_) return false;
            zs_->next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
            zs_->avail_in = static_cast<uInt>(in.size());
            zs_->next_out = reinterpret_cast<Bytef*>(out);
            zs_->avail_out = static_cast<uInt>(cap);
            int rc = inflate(zs_.get(), Z_NO_FLUSH);
            if (rc == Z_DATA_ERROR && raw_fallback_ && !started_) {
                // "deflate" sent without its zlib wrapper, as some servers do.
                raw_fallback_ = false;
                inflateReset2(zs_.get(), -15);
                return step(in, out, cap, produced);
            }
            started_ = true;
            in.remove_prefix(in.size() - zs_->avail_in);
            produced = cap - zs_->avail_out;
            if (rc == Z_STREAM_END) finished_ = true;
            return rc == Z_OK || rc == Z_STREAM_END || rc == Z_BUF_ERROR;
        }
        if (!br_) return false;
        std::size_t avail_in = in.size();
        const auto* next_in = reinterpret_cast<const std::uint8_t*>(in.data());
        std::size_t avail_out = cap;
        auto* next_out = reinterpret_cast<std::uint8_t*>(out);
        auto rc = BrotliDecoderDecompressStream(br_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
        in.remove_prefix(in.size() - avail_in);
        produced = cap - avail_out;
        if (rc == BROTLI_DECODER_RESULT_SUCCESS) finished_ = true;
        return rc != BROTLI_DECODER_RESULT_ERROR;
    }

private:
    void reset() {
        if (zs_) inflateEnd(zs_.get());
        zs_.reset();
        if (br_) BrotliDecoderDestroyInstance(br_);
        br_ = nullptr;
        kind_ = Kind::Identity;
        finished_ = started_ = false;
    }
    Kind kind_ = Kind::Identity;
    std::unique_ptr<z_stream> zs_;
    BrotliDecoderState* br_ = nullptr;
    bool raw_fallback_ = false, started_ = false, finished_ = false;
};

struct Conn {
    // Beast reads as much as the buffer has room for: a whole answer of up to 16 KB comes in one receive.
    Conn(asio::io_context& ioc, std::string o) : sock(ioc), origin(std::move(o)) { buf.reserve(kPiece); }
    ~Conn() { close(); }
    Conn(const Conn&) = delete;
    Conn& operator=(const Conn&) = delete;
    void close() {
        error_code ignored;
        if (sock.is_open()) sock.close(ignored);
    }
    template <class F>
    void with_stream(F&& f) {
        if (tls) f(*tls);
        else f(sock);
    }
    tcp::socket sock;
    std::unique_ptr<ssl::stream<tcp::socket&>> tls;
    std::string origin;
    boost::beast::flat_buffer buf;
    std::uint64_t epoch = 0; // ends the idle watch of an earlier spell in the pool
    bool used = false;       // has served an exchange: a failure before any answer byte may be its staleness
    bool session_saved = false;
};

} // namespace

// The TLS sessions of every lane, by origin: a new connection on any lane resumes
// the session an exchange on any lane last kept (the lanes take client connections
// in turn, so each lane's first connection would otherwise make a full handshake).
struct TlsSessions {
    ~TlsSessions() {
        for (auto& [k, s] : sessions) SSL_SESSION_free(s);
    }
    // A reference the caller frees, or none.
    SSL_SESSION* find(const std::string& origin) {
        std::lock_guard lock(mutex);
        auto it = sessions.find(origin);
        if (it == sessions.end() || SSL_SESSION_up_ref(it->second) != 1) return nullptr;
        return it->second;
    }
    // Takes over the caller's reference.
    void keep(const std::string& origin, SSL_SESSION* s) {
        std::lock_guard lock(mutex);
        auto& slot = sessions[origin];
        if (slot) SSL_SESSION_free(slot);
        slot = s;
    }
    std::mutex mutex;
    std::unordered_map<std::string, SSL_SESSION*> sessions;
};

std::shared_ptr<TlsSessions> make_tls_sessions() {
    return std::make_shared<TlsSessions>();
}

namespace {

class Lane;

class Job : public std::enable_shared_from_this<Job> {
public:
    Job(std::shared_ptr<Lane> lane, asio::io_context& ioc, DirectUrl url, OutboundRequest req, TransferCallbacks cb)
        : lane_(std::move(lane)), ioc_(ioc), url_(std::move(url)), request_(std::move(req)), callbacks_(std::move(cb)),
          phase_timer_(ioc), total_timer_(ioc) {}

    void run();
    void fail(TransferFailure why, std::string message) { finish(why, std::move(message)); }
    std::uint64_t id = 0;

private:
    void arm_total();
    void arm_phase(Clock::time_point at, TransferFailure why, std::chrono::milliseconds budget);
    void connect();
    void connect_to(std::vector<tcp::endpoint> endpoints, std::size_t index);
    void connected();
    void handshake();
    void exchange();
    void build_head();
    void new_parser();
    void read();
    void on_read(std::uint64_t attempt, error_code ec);
    void deliver_head();
    void pump();
    void resume();
    void complete();
    void retry_fresh();
    void finish(TransferFailure why, std::string message);
    bool stale_failure() const { return conn_ && conn_->used && !retried_ && !head_delivered_ && !parser_->got_some(); }

    std::shared_ptr<Lane> lane_;
    asio::io_context& ioc_;
    DirectUrl url_;
    OutboundRequest request_;
    TransferCallbacks callbacks_;
    asio::steady_timer phase_timer_; // first byte, then idle between pieces
    asio::steady_timer total_timer_;
    std::optional<asio::steady_timer> connect_timer_;
    std::shared_ptr<Conn> conn_;
    std::optional<http::response_parser<http::buffer_body>> parser_;
    std::string head_;
    std::array<char, kPiece> chunk_;                // not cleared: only what a read put there is handed on
    std::unique_ptr<std::array<char, kPiece>> out_; // decoded pieces (compressed answers only)
    Decoder decoder_;
    std::string_view pending_;  // body bytes read and not yet handed on
    std::uint64_t attempt_ = 0; // tells the handlers of a dropped connection apart
    std::size_t decoded_ = 0;
    Clock::time_point last_progress_;
    bool connected_ = false, written_ = false, head_delivered_ = false, retried_ = false;
    bool held_ = false, pumping_ = false, done_ = false, reading_ = false;
};

class Lane : public DirectLane, public std::enable_shared_from_this<Lane> {
public:
    Lane(asio::io_context& ioc, std::shared_ptr<IdleBudget> budget, std::shared_ptr<TlsSessions> sessions,
         CurlFallback fallback)
        : ioc_(ioc), resolver_(ioc), budget_(std::move(budget)), fallback_(std::move(fallback)),
          sessions_(std::move(sessions)) {}
    ~Lane() override { close_idle(); }

    void start(DirectUrl url, OutboundRequest request, TransferCallbacks callbacks) override {
        if (stopped_) {
            if (callbacks.on_done) callbacks.on_done(TransferEnd{TransferFailure::Stopped, "the proxy is stopping"});
            return;
        }
        auto job =
            std::make_shared<Job>(shared_from_this(), ioc_, std::move(url), std::move(request), std::move(callbacks));
        job->id = ++next_id_;
        active_.emplace(job->id, job);
        job->run();
    }

    void stop_all() override {
        stopped_ = true;
        std::vector<std::shared_ptr<Job>> running;
        for (auto& [id, weak] : active_)
            if (auto j = weak.lock()) running.push_back(std::move(j));
        for (auto& j : running) j->fail(TransferFailure::Stopped, curl_text(CURLE_ABORTED_BY_CALLBACK));
        close_idle();
    }

    void close_idle() override {
        for (auto& [origin, conns] : idle_)
            for (auto& c : conns) {
                budget_->give_back(origin);
                c->close();
            }
        idle_.clear();
    }

    void forget(std::uint64_t id) { active_.erase(id); }

    // The most recently rested idle connection to `origin`.
    std::shared_ptr<Conn> take_idle(const std::string& origin) {
        auto it = idle_.find(origin);
        if (it == idle_.end() || it->second.empty()) return nullptr;
        auto c = std::move(it->second.back());
        it->second.pop_back();
        budget_->give_back(origin);
        ++c->epoch;
        error_code ignored;
        c->sock.cancel(ignored); // ends the idle watch
        return c;
    }

    // A connection whose exchange ended cleanly rests in the pool while its host has
    // room in the idle budget, and is closed as soon as the upstream closes it (or
    // sends anything unasked).
    void rest(std::shared_ptr<Conn> c) {
        if (stopped_ || !budget_->take(c->origin)) return c->close();
        auto& list = idle_[c->origin];
        std::uint64_t epoch = ++c->epoch;
        c->sock.async_wait(tcp::socket::wait_read,
                           [weak = weak_from_this(), wc = std::weak_ptr<Conn>(c), epoch](error_code ec) {
                               auto conn = wc.lock();
                               auto self = weak.lock();
                               if (ec || !conn || !self || conn->epoch != epoch) return;
                               self->drop_idle(conn);
                           });
        list.push_back(std::move(c));
    }

    void drop_idle(const std::shared_ptr<Conn>& c) {
        auto it = idle_.find(c->origin);
        if (it == idle_.end()) return;
        auto& list = it->second;
        auto pos = std::find(list.begin(), list.end(), c);
        if (pos == list.end()) return;
        list.erase(pos);
        budget_->give_back(c->origin);
        c->close();
    }

    ssl::context& tls_context() {
        if (!tls_ctx_) {
            tls_ctx_ = std::make_unique<ssl::context>(ssl::context::tls_client);
            SSL_CTX* ctx = tls_ctx_->native_handle();
            SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
            // The system's roots, or those SSL_CERT_FILE / SSL_CERT_DIR name (a company or test CA).
            error_code ignored;
            tls_ctx_->set_default_verify_paths(ignored);
            SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
        }
        return *tls_ctx_;
    }

    asio::io_context& ioc_;
    tcp::resolver resolver_;
    std::shared_ptr<IdleBudget> budget_;
    CurlFallback fallback_;
    std::shared_ptr<TlsSessions> sessions_;

private:
    std::unique_ptr<ssl::context> tls_ctx_;
    std::unordered_map<std::string, std::vector<std::shared_ptr<Conn>>> idle_;
    std::map<std::uint64_t, std::weak_ptr<Job>> active_;
    std::uint64_t next_id_ = 0;
    bool stopped_ = false;
};

void Job::run() {
    if (callbacks_.abort)
        callbacks_.abort->bind([weak = weak_from_this()] {
            if (auto self = weak.lock()) self->fail(TransferFailure::Cancelled, curl_text(CURLE_ABORTED_BY_CALLBACK));
        });
    if (done_) return;
    if (request_.first_byte_timeout)
        arm_phase(Clock::now() + *request_.first_byte_timeout, TransferFailure::FirstByteTimeout,
                  *request_.first_byte_timeout);
    arm_total();
    build_head();
    conn_ = lane_->take_idle(url_.origin);
    if (conn_) {
        connected_ = true;
        return exchange();
    }
    connect();
}

void Job::arm_total() {
    if (!request_.total_timeout) return;
    total_timer_.expires_after(*request_.total_timeout);
    total_timer_.async_wait([self = shared_from_this()](error_code ec) {
        if (ec || self->done_) return;
        // Timed out before the connection stood: a connection failure, as curl has it.
        self->fail(self->connected_ ? TransferFailure::TotalTimeout : TransferFailure::Connect,
                   curl_text(CURLE_OPERATION_TIMEDOUT));
    });
}

void Job::arm_phase(Clock::time_point at, TransferFailure why, std::chrono::milliseconds budget) {
    phase_timer_.expires_at(at);
    phase_timer_.async_wait([self = shared_from_this(), why, budget](error_code ec) {
        if (ec || self->done_) return;
        if (why == TransferFailure::IdleTimeout) {
            // Silent for the whole budget only when nothing came since; a receiver
            // that is behind holds the upstream back, which is no silence of its own.
            auto now = Clock::now();
            if (self->held_) self->last_progress_ = now;
            if (now - self->last_progress_ < budget) return self->arm_phase(self->last_progress_ + budget, why, budget);
        }
        self->fail(why, curl_text(CURLE_ABORTED_BY_CALLBACK));
    });
}

void Job::connect() {
    ++attempt_;
    connected_ = false;
    conn_ = std::make_shared<Conn>(ioc_, url_.origin);
    connect_timer_.emplace(ioc_);
    connect_timer_->expires_after(kConnectTimeout);
    connect_timer_->async_wait([self = shared_from_this(), attempt = attempt_](error_code ec) {
        if (ec || self->done_ || attempt != self->attempt_ || self->connected_) return;
        self->fail(TransferFailure::Connect, curl_text(CURLE_OPERATION_TIMEDOUT));
    });
    error_code not_literal;
    auto address = asio::ip::make_address(url_.host, not_literal);
    if (!not_literal) return connect_to({tcp::endpoint(address, url_.port)}, 0);
    lane_->resolver_.async_resolve(
        url_.host, std::to_string(url_.port), tcp::resolver::numeric_service,
        [self = shared_from_this(), attempt = attempt_](error_code ec, tcp::resolver::results_type results) {
            if (self->done_ || attempt != self->attempt_) return;
            if (ec || results.empty())
                return self->fail(TransferFailure::Connect, curl_text(CURLE_COULDNT_RESOLVE_HOST));
            std::vector<tcp::endpoint> endpoints;
            for (const auto& r : results) endpoints.push_back(r.endpoint());
            self->connect_to(std::move(endpoints), 0);
        });
}

// Each address in turn, as curl tries them.
void Job::connect_to(std::vector<tcp::endpoint> endpoints, std::size_t index) {
    if (index >= endpoints.size()) return fail(TransferFailure::Connect, curl_text(CURLE_COULDNT_CONNECT));
    conn_->close();
    const tcp::endpoint& ep = endpoints[index];
    int fd = ::socket(ep.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return fail(TransferFailure::Connect, curl_text(CURLE_COULDNT_CONNECT));
    error_code assigned;
    conn_->sock.assign(ep.protocol(), fd, assigned);
    if (assigned) {
        ::close(fd);
        return fail(TransferFailure::Connect, curl_text(CURLE_COULDNT_CONNECT));
    }
    conn_->sock.async_connect(ep, [self = shared_from_this(), attempt = attempt_, endpoints = std::move(endpoints),
                                   index](error_code ec) mutable {
        if (self->done_ || attempt != self->attempt_) return;
        if (ec) return self->connect_to(std::move(endpoints), index + 1);
        self->connected();
    });
}

void Job::connected() {
    int fd = conn_->sock.native_handle();
    int one = 1, idle = 60;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
    if (url_.tls) return handshake();
    connected_ = true;
    connect_timer_->cancel();
    exchange();
}

void Job::handshake() {
    conn_->tls = std::make_unique<ssl::stream<tcp::socket&>>(conn_->sock, lane_->tls_context());
    SSL* ssl = conn_->tls->native_handle();
    error_code not_literal;
    (void)asio::ip::make_address(url_.host, not_literal);
    const bool literal = !not_literal;
    // Certificates and host names are verified, as curl does.
    X509_VERIFY_PARAM* param = SSL_get0_param(ssl);
    X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    if (literal) {
        X509_VERIFY_PARAM_set1_ip_asc(param, url_.host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, url_.host.c_str());
        SSL_set1_host(ssl, url_.host.c_str());
    }
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    static const unsigned char kAlpn[] = "\x08http/1.1";
    SSL_set_alpn_protos(ssl, kAlpn, sizeof kAlpn - 1);
    if (SSL_SESSION* s = lane_->sessions_->find(url_.origin)) {
        SSL_set_session(ssl, s);
        SSL_SESSION_free(s);
    }
    conn_->tls->async_handshake(ssl::stream_base::client, [self = shared_from_this(),
                                                           attempt = attempt_](error_code ec) {
        if (self->done_ || attempt != self->attempt_) return;
        if (ec) {
            long verified = SSL_get_verify_result(self->conn_->tls->native_handle());
            // An upstream that speaks no HTTP/1.1 (an HTTP/2-only server refuses the
            // offer) is left to curl, which asks for HTTP/2.
            if (ERR_GET_REASON(ec.value()) == SSL_R_TLSV1_ALERT_NO_APPLICATION_PROTOCOL &&
                ec.category() == asio::error::get_ssl_category()) {
                self->done_ = true;
                self->phase_timer_.cancel();
                self->total_timer_.cancel();
                self->connect_timer_->cancel();
                self->conn_->close();
                self->lane_->forget(self->id);
                return self->lane_->fallback_(self->url_.origin, std::move(self->request_),
                                              std::move(self->callbacks_));
            }
            return self->fail(TransferFailure::Other, curl_text(verified != X509_V_OK ? CURLE_PEER_FAILED_VERIFICATION
                                                                                      : CURLE_SSL_CONNECT_ERROR));
        }
        self->connected_ = true;
        self->connect_timer_->cancel();
        self->exchange();
    });
}

void Job::build_head() {
    const std::string& body = request_.payload();
    head_.reserve(256 + url_.target.size() + request_.headers.size() * 48 +
                  (body.size() <= kJoinedBody ? body.size() : 0));
    head_.append(request_.method).append(" ").append(url_.target).append(" HTTP/1.1\r\n");
    bool host = false, accept = false, encoding = false;
    for (const auto& [k, v] : request_.headers) {
        if (!plain_header_text(k) || !plain_header_text(v) || k.empty()) continue;
        if (iequal(k, "content-length") || iequal(k, "transfer-encoding") || iequal(k, "expect")) continue;
        host = host || iequal(k, "host");
        accept = accept || iequal(k, "accept");
        encoding = encoding || iequal(k, "accept-encoding");
        head_.append(k).append(": ").append(v).append("\r\n");
    }
    if (!host) head_.append("Host: ").append(url_.host_header).append("\r\n");
    if (!accept) head_.append("Accept: */*\r\n");
    if (!encoding) head_.append("Accept-Encoding: gzip, deflate, br\r\n");
    const std::string& m = request_.method;
    if (!body.empty() || m == "POST" || m == "PUT" || m == "PATCH")
        head_.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
    head_.append("\r\n");
    if (body.size() <= kJoinedBody) head_.append(body);
}

// The request goes out while the answer is read: an upstream may answer (and
// close) before it has taken the whole body.
void Job::exchange() {
    ++attempt_;
    written_ = false;
    new_parser();
    const std::string& body = request_.payload();
    std::array<asio::const_buffer, 2> out{asio::buffer(head_),
                                          body.size() > kJoinedBody ? asio::buffer(body) : asio::const_buffer()};
    conn_->with_stream([&](auto& stream) {
        asio::async_write(stream, out, [self = shared_from_this(), attempt = attempt_](error_code ec, std::size_t) {
            if (self->done_ || attempt != self->attempt_) return;
            if (!ec) {
                self->written_ = true;
                return;
            }
            // Nothing came back yet: a pooled connection the upstream had closed is
            // replaced once; otherwise the send failed.
            if (self->head_delivered_ || self->parser_->got_some()) return;
            if (self->stale_failure()) return self->retry_fresh();
            self->fail(TransferFailure::Other, curl_text(CURLE_SEND_ERROR));
        });
    });
    read();
}

void Job::new_parser() {
    parser_.emplace();
    parser_->header_limit(kHeadLimit);
    parser_->body_limit(boost::none); // the decoded size is what is bounded
    // A whole answer is parsed as far as it came in one go; a stream's head is handed on
    // before its first event arrives.
    parser_->eager(!request_.stream_expected);
    if (request_.method == "HEAD") parser_->skip(true);
}

void Job::retry_fresh() {
    retried_ = true;
    conn_->close();
    conn_.reset();
    connect();
}

void Job::read() {
    auto& body = parser_->get().body();
    body.data = chunk_.data();
    body.size = chunk_.size();
    reading_ = true;
    conn_->with_stream([&](auto& stream) {
        http::async_read_some(stream, conn_->buf, *parser_,
                              [self = shared_from_this(), attempt = attempt_](error_code ec, std::size_t) {
                                  self->on_read(attempt, ec);
                              });
    });
}

void Job::on_read(std::uint64_t attempt, error_code ec) {
    if (done_ || attempt != attempt_) return;
    reading_ = false;
    if (ec == http::error::need_buffer) ec = {};
    if (ec) {
        if (stale_failure()) return retry_fresh();
        if (!head_delivered_) {
            bool nothing =
                !parser_->got_some() && (ec == http::error::end_of_stream || ec == asio::error::eof ||
                                         ec == asio::error::connection_reset || ec == ssl::error::stream_truncated);
            bool transport = ec.category() != http::make_error_code(http::error::end_of_stream).category();
            return fail(TransferFailure::Other, curl_text(nothing     ? CURLE_GOT_NOTHING
                                                          : transport ? CURLE_RECV_ERROR
                                                                      : CURLE_WEIRD_SERVER_REPLY));
        }
        return fail(TransferFailure::Other,
                    curl_text(ec == http::error::partial_message ? CURLE_PARTIAL_FILE : CURLE_RECV_ERROR));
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
    last_progress_ = Clock::now();
    pending_ = std::string_view(chunk_.data(), chunk_.size() - parser_->get().body().size);
    pump();
}

void Job::deliver_head() {
    head_delivered_ = true;
    auto& msg = parser_->get();
    HeaderList headers;
    headers.reserve(16);
    std::string_view encoding;
    for (const auto& f : msg) {
        headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
        if (iequal(f.name_string(), "content-encoding")) encoding = f.value();
    }
    auto kind = Decoder::kind_of(encoding);
    decoder_.begin(kind, encoding.find("deflate") != std::string_view::npos);
    if (!decoder_.identity()) out_ = std::make_unique<std::array<char, kPiece>>();
    if (request_.idle_timeout) {
        last_progress_ = Clock::now();
        arm_phase(last_progress_ + *request_.idle_timeout, TransferFailure::IdleTimeout, *request_.idle_timeout);
    } else {
        phase_timer_.cancel();
    }
    if (callbacks_.on_head) callbacks_.on_head(static_cast<std::uint16_t>(msg.result_int()), std::move(headers));
}

// Hands on what was read, decoded, piece by piece; stops while the receiver is
// behind (at most one piece of decoded bytes waits then), else reads on.
void Job::pump() {
    pumping_ = true;
    while (!done_) {
        std::string_view piece;
        if (decoder_.identity()) {
            piece = pending_;
            pending_ = {};
        } else {
            std::size_t produced = 0;
            if (!decoder_.step(pending_, out_->data(), out_->size(), produced)) {
                pumping_ = false;
                return fail(TransferFailure::Other, curl_text(CURLE_BAD_CONTENT_ENCODING));
            }
            piece = std::string_view(out_->data(), produced);
        }
        if (piece.empty()) break;
        decoded_ += piece.size();
        if (decoded_ > request_.max_decoded_body) {
            pumping_ = false;
            return fail(TransferFailure::TooLarge, curl_text(CURLE_WRITE_ERROR));
        }
        if (callbacks_.on_data && !callbacks_.on_data(piece)) {
            pumping_ = false;
            return fail(TransferFailure::Cancelled, curl_text(CURLE_WRITE_ERROR));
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
    last_progress_ = Clock::now();
    if (!pumping_) pump();
}

void Job::complete() {
    if (url_.tls && !conn_->session_saved) {
        conn_->session_saved = true;
        SSL_SESSION* s = SSL_get1_session(conn_->tls->native_handle());
        if (s && SSL_SESSION_is_resumable(s)) lane_->sessions_->keep(url_.origin, s);
        else if (s) SSL_SESSION_free(s);
    }
    bool reusable = parser_->keep_alive() && written_ && conn_->buf.size() == 0;
    conn_->used = true;
    if (reusable) lane_->rest(std::move(conn_));
    finish(TransferFailure::None, "");
}

void Job::finish(TransferFailure why, std::string message) {
    if (done_) return;
    done_ = true;
    phase_timer_.cancel();
    total_timer_.cancel();
    if (connect_timer_) connect_timer_->cancel();
    if (conn_) {
        conn_->close();
        conn_.reset();
    }
    lane_->forget(id);
    auto done = std::move(callbacks_.on_done);
    callbacks_ = {};
    if (done) done(TransferEnd{why, std::move(message)});
}

bool valid_port(std::string_view s, std::uint16_t& port) {
    if (s.empty() || s.size() > 5) return false;
    unsigned v = 0;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || p != s.data() + s.size() || v == 0 || v > 65535) return false;
    port = static_cast<std::uint16_t>(v);
    return true;
}

} // namespace

std::optional<DirectUrl> parse_direct_url(std::string_view url) {
    DirectUrl out;
    auto sep = url.find("://");
    if (sep == std::string_view::npos) return std::nullopt;
    std::string_view scheme = url.substr(0, sep);
    if (iequal(scheme, "https")) out.tls = true;
    else if (!iequal(scheme, "http")) return std::nullopt;
    std::string_view rest = url.substr(sep + 3);
    auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    std::string_view tail = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    if (authority.empty() || authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority, port;
    if (authority.front() == '[') {
        auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty()) return std::nullopt;
    for (char c : host)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == ':'))
            return std::nullopt;
    out.port = out.tls ? 443 : 80;
    if (!port.empty() && !valid_port(port, out.port)) return std::nullopt;
    if (auto hash = tail.find('#'); hash != std::string_view::npos) tail = tail.substr(0, hash);
    for (char c : tail)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f) return std::nullopt;
    out.host = std::string(host);
    bool default_port = out.port == (out.tls ? 443 : 80);
    std::string bracketed = host.find(':') != std::string_view::npos ? "[" + out.host + "]" : out.host;
    out.host_header = default_port ? bracketed : bracketed + ":" + std::to_string(out.port);
    if (tail.empty() || tail.front() == '?') out.target = "/" + std::string(tail);
    else out.target = std::string(tail);
    out.origin = std::string(out.tls ? "https://" : "http://") + bracketed + ":" + std::to_string(out.port);
    return out;
}

std::shared_ptr<DirectLane> DirectLane::make(asio::io_context& ioc, std::shared_ptr<IdleBudget> budget,
                                             std::shared_ptr<TlsSessions> sessions, CurlFallback fallback) {
    return std::make_shared<Lane>(ioc, std::move(budget), std::move(sessions), std::move(fallback));
}

} // namespace brindle::proxy
