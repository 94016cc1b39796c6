// The server's lifecycle: binds the listener on the lanes of its own event loop,
// starts accepting, and stops by draining (idle keep-alive connections closed,
// answers in progress finish or, after a grace period, are cut).
#include "proxy/server/server.h"

#include <fcntl.h>
#include <malloc.h>
#include <spdlog/spdlog.h>
#include <sys/resource.h>
#include <unistd.h>

#include <boost/asio/post.hpp>
#include <algorithm>

#include "http_client/http_client.h"
#include "proxy/outbound/event_loop_impl.h"
#include "proxy/server/listener.h"
#include "proxy/server/switch_recorder.h"
#include "proxy/outbound/outbound.h"
#include "proxy/wire/routes.h"
#include "proxy/routing/settings_watch.h"
#include "language/language.h"

// mimalloc's, when the program is linked with it (tests and sanitizer builds are not).
extern "C" void mi_collect(bool force) __attribute__((weak));

namespace brindle::proxy::server {

using outbound::EventLoop;
using outbound::OutboundClient;
using routing::managed_session_token_from_env;
using routing::rfc3339_now;
using routing::SettingsWatch;
using wire::BodyBudget;
using wire::is_loopback_address;
using wire::ListenIdentity;

ProxyServerState::ProxyServerState(ProxyConfig c, database::DatabasePtr d, ProxyServerOptions o)
    : options(std::move(o)), db(d), log_writer(std::make_shared<database::BatchWriter>(d)),
      status(managed_session_token_from_env()), router(d), answers(std::make_shared<BodyBudget>(kAnswerBytesInFlight)),
      config_(std::move(c)), switches(std::make_shared<SwitchRecorder>()) {
    router.set_writer(log_writer);
}

ProxyConfig ProxyServerState::config() const {
    std::lock_guard lock(config_mutex_);
    return config_;
}

std::size_t connection_cap(std::size_t open_file_limit) {
    constexpr std::size_t reserve = 64;
    std::size_t room = open_file_limit > reserve ? (open_file_limit - reserve) / 2 : 0;
    return std::clamp<std::size_t>(room, 16, 65'536);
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

// Freed pages go back to the system at once: the allocator keeps them for the
// thread that freed them otherwise, and a burst of large answers would leave the
// process that much larger long after.
void give_memory_back() {
    if (mi_collect) mi_collect(true);
    else ::malloc_trim(0);
}

// Each lane gives back what it freed once a budget that held at least this much
// has emptied.
constexpr std::size_t kGiveBackAfter = 16u << 20;

void give_back_when_emptied(BodyBudget& budget, EventLoop::Impl& loop) {
    std::vector<std::shared_ptr<EventLoop::Impl::LaneRef>> lanes;
    for (auto& lane : loop.lanes) lanes.push_back(lane->ref);
    budget.on_emptied(kGiveBackAfter, [lanes = std::move(lanes)] {
        for (const auto& lane : lanes) EventLoop::Impl::post_to(lane, give_memory_back);
    });
}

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

std::expected<ProxyServerInfo, std::string> ProxyServer::start() {
    std::lock_guard lifecycle(lifecycle_mutex_);
    if (listener_) {
        core::ProxyStatus st = state_->status.snapshot();
        return ProxyServerInfo{st.address, st.port, rfc3339_now()};
    }
    ProxyConfig cfg = state_->config();
    auto endpoint = parse_bind(cfg.listen_address, cfg.listen_port);
    if (!endpoint)
        return std::unexpected(
            language::text("invalid bind address: " + endpoint.error(), "监听地址无效: " + endpoint.error()));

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
    if (ec) return std::unexpected(language::step_failed("bind proxy listener", "代理监听", ec.message()));
    auto local = listener->acceptor.local_endpoint(ec);
    if (ec)
        return std::unexpected(language::step_failed("read proxy listener address", "读取代理监听地址", ec.message()));
    std::uint16_t port = local.port();
    listener->identity.port = port;
    listener->protocol = local.protocol();
    state_->own_port = port;
    // Process-wide, as the port a system proxy must not point back at (the
    // program's own requests go direct rather than through it).
    http_client::set_own_proxy_port(port);
    static std::atomic<bool> port_recorded{false};
    if (!port_recorded.exchange(true)) spdlog::debug("[GlobalProxy] Initialized Brindle proxy port to {}", port);
    else spdlog::debug("[GlobalProxy] Updated Brindle proxy port to {}", port);
    if (!is_loopback_address(cfg.listen_address))
        spdlog::warn("[Proxy] listening on {}:{} beyond loopback: other machines can use the keys of your providers",
                     cfg.listen_address, port);

    state_->loop = loop.get();
    if (limits.answer_bytes_in_flight && limits.answer_bytes_in_flight != state_->answers->limit())
        state_->answers = std::make_shared<BodyBudget>(limits.answer_bytes_in_flight);
    give_back_when_emptied(*state_->answers, loop->impl());
    give_back_when_emptied(*listener->bodies, loop->impl());
    // Each client served at once may need its own upstream connection: the pool keeps
    // as many idle per provider, so a steady load never opens (or handshakes) anew.
    std::size_t idle_per_host = limits.idle_upstream_per_host
                                    ? limits.idle_upstream_per_host
                                    : std::max(limits.max_connections, OutboundClient::kMinIdlePerHost);
    state_->outbound = std::make_shared<OutboundClient>(*loop, idle_per_host, state_->options.upstream_client);
    state_->held_for_sign_in.reopen();
    state_->status.mark_started(cfg.listen_address, port);
    listener->spare_fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    listener->accepting = true;
    // Requests learn of settings changes from the lanes' watch of the folder (none: they look at the file).
    settings_watch_ = SettingsWatch::start(loop->impl());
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
        // transfers are cut and the requests waiting for a sign-in are ended (each
        // request answers or ends its stream with an error), and connections that
        // still do not finish are closed.
        state_->outbound->stop_all();
        state_->held_for_sign_in.end_all(); // a sign-in may take its whole exchange limit
        if (!listener_->wait_drained_for(std::chrono::seconds(2))) listener_->close_all();
    }
    listener_->wait_drained();
    // A request whose client left while it waited for a sign-in is no longer
    // waited for; it ends here, while its lane still runs.
    state_->held_for_sign_in.end_all();
    listener_.reset();
    state_->outbound.reset();
    settings_watch_.reset(); // its waits end on the lanes, which still run
    loop_.reset();           // joins the loop's threads; nothing is in flight any more
    state_->loop = nullptr;
    state_->status.mark_stopped();
    state_->switches->flush(); // the last failovers' switches, before the caller reads the current provider
    state_->log_writer->flush();
    return {};
}

} // namespace brindle::proxy::server
