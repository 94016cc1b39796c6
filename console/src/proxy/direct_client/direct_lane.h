// Private to the direct client's sources: what the lane (direct_lane.cpp: its
// pool of idle connections, its TLS context, the TLS sessions of every lane)
// and one exchange on it (direct_exchange.cpp) share.
#pragma once

#include <curl/curl.h>
#include <openssl/ssl.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>
#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "proxy/direct_client/answer_head.h"
#include "proxy/direct_client/direct_client.h"
#include "proxy/direct_client/name_lookup.h"
#include "proxy/wire/transfer_text.h"

namespace brindle::proxy::direct_client {

// The TLS sessions of every lane, by origin: a new connection on any lane resumes
// the session an exchange on any lane last kept (the lanes take client connections
// in turn, so each lane's first connection would otherwise make a full handshake).
struct TlsSessions {
    ~TlsSessions();
    // A reference the caller frees, or none.
    SSL_SESSION* find(const std::string& origin);
    // Takes over the caller's reference.
    void keep(const std::string& origin, SSL_SESSION* s);
    std::mutex mutex;
    std::unordered_map<std::string, SSL_SESSION*> sessions;
};

namespace direct {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using boost::system::error_code;
// A lane's sockets and timers name its io_context's own executor: each operation on
// them then copies and tracks that executor, not one behind a type-erased wrapper.
using Executor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, Executor>;
using Timer = asio::basic_waitable_timer<Clock, asio::wait_traits<Clock>, Executor>;

inline constexpr auto iequal = [](std::string_view a, std::string_view b) { return wire::iequals(a, b); };

// Body bytes handed on at a time (and decoded at most while the receiver is behind).
inline constexpr std::size_t kPiece = 16384;
// Over TLS a request body up to this size goes out in the head's buffer (one TLS
// record, one send); a plain connection sends head and body in one gathered send.
inline constexpr std::size_t kJoinedBody = 64 * 1024;
// The most a read of the answer asks the socket for at once (as Beast's reads do).
inline constexpr std::size_t kReadAtMost = 65536;
// A connection that rests keeps the text of its last request up to this size for the next.
inline constexpr std::size_t kKeptRequestText = 16384;

struct Conn {
    // Beast reads as much as the buffer has room for: a whole answer of up to 16 KB comes in one receive.
    Conn(asio::io_context& ioc, std::string o) : sock(ioc), origin(std::move(o)), settle(ioc) { buf.reserve(kPiece); }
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
    Socket sock;
    std::unique_ptr<ssl::stream<Socket&>> tls;
    std::string origin;
    IdleBudget::Count* idle_count = nullptr; // its origin's, set when it first rests
    boost::beast::flat_buffer buf;
    // The request being written (its head, and over TLS a body of up to kJoinedBody): built
    // in place for each exchange, so a kept connection's requests reuse one text.
    std::string out;
    std::uint64_t epoch = 0; // ends the idle watch of an earlier spell in the pool
    // The pool's watch begins once a connection has rested for kIdleSettle (Lane::rest).
    Timer settle;
    Clock::time_point rested_at{};
    bool resting = false;  // in the pool
    bool settling = false; // `settle` waits
    char peeked = 0;       // where the idle watch peeks into
    bool used = false;     // has served an exchange: a failure before any answer byte may be its staleness
    bool session_saved = false;
};

class Lane;

// One request's exchange: a connection (pooled or new, TLS handshake), the
// request sent while the answer is read, the answer's head and its body
// decoded and handed on piece by piece, its budgets and its failure texts.
class Job : public std::enable_shared_from_this<Job> {
public:
    Job(std::shared_ptr<Lane> lane, asio::io_context& ioc, std::shared_ptr<const DirectUrl> url,
        wire::TransferRequest&& req, wire::TransferCallbacks&& cb)
        : lane_(std::move(lane)), ioc_(ioc), url_(std::move(url)), request_(std::move(req)), callbacks_(std::move(cb)) {
    }
    ~Job();
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    // Begins the exchange. An end that comes before run() returns (a stopping
    // lane, a socket refused at once) reaches on_done through the lane's queue,
    // never inside the caller's start.
    void run();
    void fail(wire::TransferFailure why, std::string message) { finish(why, std::move(message)); }
    // Where the lane lists this job while it is under way (Lane::enlist), or kUnlisted.
    static constexpr std::size_t kUnlisted = static_cast<std::size_t>(-1);
    std::size_t slot = kUnlisted;
    // Its place among the total budgets the lane watches (Lane::watch_total): the
    // list it waits in (kUnlisted: none), its neighbours there, and when it is due.
    std::size_t total_list = kUnlisted;
    Job* total_prev = nullptr;
    Job* total_next = nullptr;
    Clock::time_point total_due{};
    // The total budget ran out (Lane::totals_due).
    void total_expired();

private:
    void begin();
    void arm_total(Clock::time_point now);
    void arm_phase(Clock::time_point at, wire::TransferFailure why, std::chrono::milliseconds budget);
    void arm_idle(); // the idle budget from now, or none
    void connect();
    void connect_to(std::vector<tcp::endpoint> endpoints, std::size_t index);
    void connected(tcp protocol);
    void handshake();
    void exchange();
    void build_head();
    void send(std::size_t sent);
    bool body_joined() const { return url_->tls && request_->payload().size() <= kJoinedBody; }
    void new_parser();
    void read();
    // Parses what the connection's buffer holds; false while the parser needs more.
    bool parse_buffered(error_code& ec);
    void receive();
    void received(std::uint64_t attempt, error_code ec, std::size_t n);
    void on_read(std::uint64_t attempt, error_code ec, std::size_t taken);
    void deliver_head();
    void pump();
    void resume();
    // The answer moved on: the idle budget counts from now (no clock read without one).
    void note_progress() {
        if (request_->idle_timeout) last_progress_ = Clock::now();
    }
    void complete();
    void retry_fresh();
    void finish(wire::TransferFailure why, std::string message);
    bool stale_failure() const { return conn_ && conn_->used && !retried_ && !head_delivered_ && !parser_->got_some(); }

    std::shared_ptr<Lane> lane_;
    asio::io_context& ioc_;
    std::shared_ptr<const DirectUrl> url_; // never null
    wire::TransferRequest request_;
    wire::TransferCallbacks callbacks_;
    // First byte, then idle between pieces; made when first armed (a whole answer
    // mostly has the total budget alone).
    std::optional<Timer> phase_timer_;
    // The total budget's own timer, for a budget the lane's lists have no room for.
    std::optional<Timer> total_timer_;
    std::optional<Timer> connect_timer_;
    std::shared_ptr<Conn> conn_;
    std::optional<AnswerParser> parser_;
    AnswerHead answer_head_{kAnswerHeadLimit};
    std::array<char, kPiece> chunk_;  // not cleared: only what a read put there is handed on
    std::string_view pending_;        // body bytes read and not yet handed on
    std::uint64_t attempt_ = 0;       // tells the handlers of a dropped connection apart
    std::size_t taken_ = 0;           // bytes the parser took in the read under way
    std::size_t received_ = 0;        // body bytes as they came (the relay decodes them)
    Clock::time_point last_progress_; // read by the idle budget alone
    bool connected_ = false, written_ = false, head_delivered_ = false, retried_ = false;
    bool held_ = false, pumping_ = false, done_ = false, reading_ = false;
    bool awaiting_first_piece_ = false; // the head came, the first-byte budget still runs
    bool starting_ = false;             // run() is on the stack: an end is posted (finish)
    bool from_buffer_ = false;          // a read the buffer completed is being handed on (read)
};

// The direct client of one lane: the jobs it runs and its pool of idle
// connections, by origin.
class Lane : public DirectLane, public std::enable_shared_from_this<Lane> {
public:
    Lane(asio::io_context& ioc, std::shared_ptr<IdleBudget> budget, std::shared_ptr<TlsSessions> sessions,
         CurlFallback fallback)
        : ioc_(ioc), lookup_(ioc), budget_(std::move(budget)), fallback_(std::move(fallback)),
          sessions_(std::move(sessions)), totals_timer_(ioc) {}
    ~Lane() override { close_idle(); }

    void start(std::shared_ptr<const DirectUrl> url, wire::TransferRequest&& request,
               wire::TransferCallbacks&& callbacks) override;
    void stop_all() override;
    void close_idle() override;

    // The jobs under way, for stop_all: a job is listed from its start until its
    // end, or its destruction when it never came to one (the lane's loop dropped
    // its handlers), so the list holds no job that is gone.
    void enlist(Job& job);
    void forget(Job& job);

    // The total budgets of the jobs under way. Jobs whose budgets are of one length
    // run out in the order they began, so those of each length wait in a list of
    // their own, the earliest first, and one timer waits for the earliest of the
    // lists' first: a request takes a place in a list and leaves it, where a timer
    // of its own would be set and cancelled. False when every list is taken by
    // other lengths (the job then keeps a timer of its own).
    bool watch_total(Job& job, std::chrono::milliseconds budget);
    void unwatch_total(Job& job);

    // The most recently rested idle connection to `origin`.
    std::shared_ptr<Conn> take_idle(const std::string& origin);
    // A connection whose exchange ended cleanly rests in the pool while its host has
    // room in the idle budget, and is closed as soon as the upstream closes it (or
    // sends anything unasked). The watch is a receive that only peeks: a readiness
    // wait would change the socket's registration with the reactor (a system call,
    // and under edge triggering a wake-up for the writable socket it re-arms). It
    // begins once the connection has rested for kIdleSettle: on a busy lane the
    // next request takes it long before, and a peek begun at once would find
    // nothing but cost a receive each rest. The connection's timer is set only
    // when it is not waiting already, and one that fires early sets itself again
    // for the spell then under way (none while the connection is in use), so
    // rests cost no timer system call each either. A connection the upstream
    // closed before its watch began is found stale by the next exchange on it,
    // which takes a fresh one (Job::retry_fresh).
    void rest(std::shared_ptr<Conn> c);
    void drop_idle(const std::shared_ptr<Conn>& c);
    ssl::context& tls_context();
    static constexpr std::chrono::milliseconds kIdleSettle{10};

    asio::io_context& ioc_;
    NameLookup lookup_; // host names, off the lane
    std::shared_ptr<IdleBudget> budget_;
    CurlFallback fallback_;
    std::shared_ptr<TlsSessions> sessions_;

private:
    void arm_totals(Clock::time_point at);
    void totals_due();
    void settle_idle(const std::shared_ptr<Conn>& c);
    void watch_idle(const std::shared_ptr<Conn>& c);

    std::unique_ptr<ssl::context> tls_ctx_;
    std::unordered_map<std::string, std::vector<std::shared_ptr<Conn>>> idle_;
    std::vector<Job*> active_; // each at its own `slot`
    struct TotalList {
        std::chrono::milliseconds budget{0};
        Job* first = nullptr;
        Job* last = nullptr;
    };
    // Lengths of budget a lane meets at once: a provider's, and what a repeated
    // request has left of it.
    static constexpr std::size_t kTotalLists = 8;
    std::array<TotalList, kTotalLists> totals_{};
    Timer totals_timer_;
    Clock::time_point totals_at_ = Clock::time_point::max(); // what the timer waits for; max: none
    bool stopped_ = false;
};

} // namespace direct
} // namespace brindle::proxy::direct_client
