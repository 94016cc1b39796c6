// The listener: batched accepts that never stop on accept errors, the
// connection cap (the longest-resting kept-alive connection makes room for a
// newcomer), shedding when out of descriptors, and the drain at stop.
#include <fcntl.h>
#include <spdlog/spdlog.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>

#include "language/language.h"
#include "proxy/outbound/event_loop_impl.h"
#include "proxy/wire/http_wire.h"
#include "proxy/server/session.h"
#include "proxy/server/listener.h"

namespace brindle::proxy::server {

using outbound::EventLoop;
using wire::BodyBudget;
using wire::busy_answer;
using wire::ListenIdentity;

namespace {

// Connections taken from the listen queue per turn of the accepting lane.
constexpr int kAcceptBatch = 128;

std::expected<tcp::endpoint, std::string> parse_bind(const std::string& address, std::uint16_t port) {
    std::string host = address;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    else if (host.find(':') != std::string::npos)
        return std::unexpected(language::text("invalid socket address syntax", "套接字地址格式无效"));
    beast::error_code ec;
    auto ip = asio::ip::make_address(host, ec);
    if (ec || (address.front() == '[') != ip.is_v6())
        return std::unexpected(language::text("invalid socket address syntax", "套接字地址格式无效"));
    return tcp::endpoint(ip, port);
}

} // namespace

struct Listener::Io {
    explicit Io(asio::io_context& ioc) : acceptor(ioc), backoff(ioc) {}
    tcp::acceptor acceptor;
    asio::steady_timer backoff;
    tcp protocol = tcp::v4(); // of the listening address
};

Listener::Listener(EventLoop::Impl& l, std::shared_ptr<ProxyServerState> st, ListenIdentity id, ConnectionLimits lim)
    : loop(l), io(std::make_unique<Io>(l.ioc)), state(std::move(st)), identity(std::move(id)), limits(lim),
      resting(l.lanes.size()),
      bodies(std::make_shared<BodyBudget>(lim.body_bytes_in_flight ? lim.body_bytes_in_flight : kBodyBytesInFlight)) {}

Listener::~Listener() {
    if (spare_fd >= 0) ::close(spare_fd);
}

std::expected<std::uint16_t, std::string> Listener::listen(const std::string& address, std::uint16_t port) {
    auto endpoint = parse_bind(address, port);
    if (!endpoint)
        return std::unexpected(
            language::text("invalid bind address: " + endpoint.error(), "监听地址无效: " + endpoint.error()));
    auto& acceptor = io->acceptor;
    beast::error_code ec;
    acceptor.open(endpoint->protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(*endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (!ec) acceptor.non_blocking(true, ec);
    if (ec) return std::unexpected(language::step_failed("bind proxy listener", "代理监听", ec.message()));
    auto local = acceptor.local_endpoint(ec);
    if (ec)
        return std::unexpected(language::step_failed("read proxy listener address", "读取代理监听地址", ec.message()));
    identity.port = local.port();
    io->protocol = local.protocol();
    return local.port();
}

void Listener::start_accepting() {
    spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    accepting = true;
    asio::post(io->acceptor.get_executor(), [self = shared_from_this()] { self->accept(); });
}

void Listener::accept() {
    // The spare descriptor is taken back as soon as there is room for it again.
    if (spare_fd < 0) spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    io->acceptor.async_wait(tcp::acceptor::wait_read, [self = shared_from_this()](beast::error_code ec) {
        if (self->is_stopping() || ec == asio::error::operation_aborted) return self->accept_ended();
        if (ec) return self->back_off();
        self->accept_batch();
    });
}

// Takes what the listen queue holds, a batch per turn, so newcomers are not kept
// behind the lanes' request work; no accept error ends accepting.
void Listener::accept_batch() {
    for (int n = 0; n < kAcceptBatch; ++n) {
        int fd = ::accept4(io->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        beast::error_code ec(fd < 0 ? errno : 0, asio::error::get_system_category());
        if (fd >= 0) {
            // The connection lives on one lane from here on; its requests' transfers run
            // there too. Lanes take turns by connections actually accepted.
            admit(fd, loop.pick_lane());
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
void Listener::shed_one() {
    if (spare_fd >= 0) {
        ::close(spare_fd);
        spare_fd = -1;
    }
    int fd = ::accept4(io->acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd >= 0) {
        static const std::string busy = busy_answer();
        (void)!::send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
        ::shutdown(fd, SHUT_WR);
        ::close(fd);
    }
    spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

void Listener::back_off() {
    io->backoff.expires_after(std::chrono::milliseconds(50));
    io->backoff.async_wait([self = shared_from_this()](beast::error_code) {
        if (self->is_stopping()) return self->accept_ended();
        self->accept();
    });
}

void Listener::accept_ended() {
    std::lock_guard lock(mutex);
    accepting = false;
    drained.notify_all();
}

// At the cap: the session that has rested longest, taken off its lane's list;
// none when none rests. Under `mutex`.
namespace {
Session* take_longest_resting(std::vector<Listener::Resting>& lanes) {
    std::vector<std::unique_lock<std::mutex>> held;
    held.reserve(lanes.size());
    Listener::Resting* from = nullptr;
    for (auto& lane : lanes) {
        held.emplace_back(lane.mutex);
        if (!lane.sessions.empty() &&
            (!from || lane.sessions.front()->resting_since < from->sessions.front()->resting_since))
            from = &lane;
    }
    if (!from) return nullptr;
    Session* longest = from->sessions.front();
    longest->rest_node.splice(longest->rest_node.end(), from->sessions, from->sessions.begin());
    longest->resting = false;
    return longest;
}

} // namespace

void Listener::admit(int fd, std::size_t lane) {
    tcp::socket socket(loop.lanes[lane]->ioc);
    beast::error_code ec;
    socket.assign(io->protocol, fd, ec);
    if (ec) {
        ::close(fd);
        return;
    }
    socket.set_option(tcp::no_delay(true), ec);
    std::shared_ptr<Session> session, making_room;
    bool over_cap = false, slow_head = false;
    {
        std::lock_guard lock(mutex);
        if (stopping) return;
        over_cap = served >= limits.max_connections;
        // At the cap the connection that has rested longest between requests gives
        // way. The newcomer is counted at once; the count is one over the cap until
        // the closed one has gone (or for as long as it turned out busy after all).
        while (over_cap && !making_room) {
            Session* longest = take_longest_resting(resting);
            if (!longest) break;
            making_room = longest->weak_from_this().lock();
            over_cap = !making_room;
        }
        // None rests: a connection whose first head has taken longer than a real
        // client needs (a byte now and then) gives way instead.
        auto now = std::chrono::steady_clock::now();
        while (over_cap && !heading.empty() && now - heading.front()->head_since >= limits.slow_head_grace &&
               !making_room) {
            Session* slowest = heading.front();
            heading.pop_front();
            slowest->heading = false;
            making_room = slowest->weak_from_this().lock();
            over_cap = !making_room;
            slow_head = true;
        }
        if (!over_cap) ++served;
        session = std::make_shared<Session>(std::move(socket), shared_from_this(), !over_cap);
        session->lane = lane;
        sessions.insert(session.get());
    }
    if (making_room && slow_head) making_room->close_if_heading();
    else if (making_room) making_room->close_if_resting();
    if (over_cap) return asio::post(session->executor(), [session] { session->refuse_busy(); });
    asio::post(session->executor(), [session] { session->start(); });
}

void Listener::rest(Session* s, std::chrono::steady_clock::time_point now) {
    auto& lane = resting[s->lane];
    std::lock_guard lock(lane.mutex);
    if (s->resting) return;
    s->resting_since = now;
    s->resting_pos = s->rest_node.begin();
    lane.sessions.splice(lane.sessions.end(), s->rest_node, s->resting_pos);
    s->resting = true;
}

void Listener::start_heading(Session* s) {
    s->heading_asked = true;
    std::lock_guard lock(mutex);
    if (s->heading) return;
    s->head_since = std::chrono::steady_clock::now();
    s->heading_pos = heading.insert(heading.end(), s);
    s->heading = true;
}

void Listener::stop_resting(Session* s) {
    // Only a session's first head asks for a place in `heading`: its later
    // requests leave the shared lock alone.
    if (std::exchange(s->heading_asked, false)) {
        std::lock_guard lock(mutex);
        if (s->heading) {
            heading.erase(s->heading_pos);
            s->heading = false;
        }
    }
    auto& lane = resting[s->lane];
    std::lock_guard lock(lane.mutex);
    if (!s->resting) return;
    s->rest_node.splice(s->rest_node.end(), lane.sessions, s->resting_pos);
    s->resting = false;
}

void Listener::session_ended(Session* s, bool counted) {
    std::lock_guard lock(mutex);
    {
        auto& lane = resting[s->lane];
        std::lock_guard resting_lock(lane.mutex);
        if (s->resting) lane.sessions.erase(s->resting_pos);
        s->resting = false;
    }
    if (s->heading) heading.erase(s->heading_pos);
    sessions.erase(s);
    if (counted) --served;
    if (sessions.empty()) drained.notify_all();
}

void Listener::begin_stop() {
    std::vector<std::shared_ptr<Session>> idle;
    {
        std::lock_guard lock(mutex);
        stopping = true;
        for (Session* s : sessions) {
            if (auto alive = s->weak_from_this().lock()) idle.push_back(std::move(alive));
        }
    }
    asio::post(io->acceptor.get_executor(), [self = shared_from_this()] {
        beast::error_code ignored;
        self->io->acceptor.close(ignored);
        self->io->backoff.cancel();
    });
    for (auto& s : idle) s->close_if_idle();
}

void Listener::wait_drained() {
    std::unique_lock lock(mutex);
    drained.wait(lock, [&] { return !accepting && sessions.empty(); });
}

bool Listener::wait_drained_for(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex);
    return drained.wait_for(lock, limit, [&] { return !accepting && sessions.empty(); });
}

void Listener::close_all() {
    std::vector<std::shared_ptr<Session>> all;
    {
        std::lock_guard lock(mutex);
        for (Session* s : sessions)
            if (auto alive = s->weak_from_this().lock()) all.push_back(std::move(alive));
    }
    for (auto& s : all) s->force_close();
}

} // namespace brindle::proxy::server
