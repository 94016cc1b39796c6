#include "proxy/direct_client.h"

#include <algorithm>
#include <charconv>
#include <cctype>

#include "proxy/direct_client_impl.h"

namespace brindle::proxy {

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

TlsSessions::~TlsSessions() {
    for (auto& [k, s] : sessions) SSL_SESSION_free(s);
}

SSL_SESSION* TlsSessions::find(const std::string& origin) {
    std::lock_guard lock(mutex);
    auto it = sessions.find(origin);
    if (it == sessions.end() || SSL_SESSION_up_ref(it->second) != 1) return nullptr;
    return it->second;
}

void TlsSessions::keep(const std::string& origin, SSL_SESSION* s) {
    std::lock_guard lock(mutex);
    auto& slot = sessions[origin];
    if (slot) SSL_SESSION_free(slot);
    slot = s;
}

std::shared_ptr<TlsSessions> make_tls_sessions() {
    return std::make_shared<TlsSessions>();
}

namespace direct {

void Lane::start(DirectUrl url, OutboundRequest request, TransferCallbacks callbacks) {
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

void Lane::stop_all() {
    stopped_ = true;
    std::vector<std::shared_ptr<Job>> running;
    for (auto& [id, weak] : active_)
        if (auto j = weak.lock()) running.push_back(std::move(j));
    for (auto& j : running) j->fail(TransferFailure::Stopped, curl_text(CURLE_ABORTED_BY_CALLBACK));
    close_idle();
}

void Lane::close_idle() {
    for (auto& [origin, conns] : idle_)
        for (auto& c : conns) {
            budget_->give_back(origin);
            c->close();
        }
    idle_.clear();
}

std::shared_ptr<Conn> Lane::take_idle(const std::string& origin) {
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

void Lane::rest(std::shared_ptr<Conn> c) {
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

void Lane::drop_idle(const std::shared_ptr<Conn>& c) {
    auto it = idle_.find(c->origin);
    if (it == idle_.end()) return;
    auto& list = it->second;
    auto pos = std::find(list.begin(), list.end(), c);
    if (pos == list.end()) return;
    list.erase(pos);
    budget_->give_back(c->origin);
    c->close();
}

ssl::context& Lane::tls_context() {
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

} // namespace direct

namespace {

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
    if (iequals(scheme, "https")) out.tls = true;
    else if (!iequals(scheme, "http")) return std::nullopt;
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

std::shared_ptr<DirectLane> DirectLane::make(boost::asio::io_context& ioc, std::shared_ptr<IdleBudget> budget,
                                             std::shared_ptr<TlsSessions> sessions, CurlFallback fallback) {
    return std::make_shared<direct::Lane>(ioc, std::move(budget), std::move(sessions), std::move(fallback));
}

} // namespace brindle::proxy
